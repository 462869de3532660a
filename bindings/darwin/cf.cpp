#include "darwin/cf.h"

#include <algorithm>
#include <vector>

#include "core/utf8.h"

namespace ovrin::sys::darwin {

Element element_of(CfRef<AXUIElementRef> ref) {
    if (!ref) return nullptr;
    return std::make_shared<DarwinElement>(std::move(ref));
}

AXUIElementRef ax_element(const Element& e) {
    const auto* d = dynamic_cast<const DarwinElement*>(e.get());
    return d ? d->get() : nullptr;
}

CfRef<CFStringRef> make_cf_string(std::string_view utf8) {
    auto create = [](std::string_view bytes) {
        return CfRef<CFStringRef>::adopt(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                                 reinterpret_cast<const UInt8*>(bytes.data()),
                                                                 static_cast<CFIndex>(bytes.size()),
                                                                 kCFStringEncodingUTF8, false));
    };
    if (auto s = create(utf8)) return s;
    // Refused as malformed: a text typed into a field should still arrive, minus the bad bytes.
    return create(utf8_lossy(utf8));
}

std::string string_from_cf(CFStringRef s) {
    if (!s) return {};
    const CFIndex length = CFStringGetLength(s);
    // Every UTF-16 unit takes at least one byte, so this many units always fill the bound.
    constexpr auto kMaxUnits = static_cast<CFIndex>(kMaxTextBytes);
    // Most strings keep a buffer that can be read without converting. Trusted only when
    // it is plain ASCII of the string's full length: then bytes and UTF-16 units agree
    // one for one, and a NUL inside the text cannot cut it short.
    if (const char* fast = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) {
        const std::string_view view(fast);
        if (static_cast<CFIndex>(view.size()) == length &&
            std::ranges::all_of(view, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return std::string(utf8_prefix(view, kMaxTextBytes));
    }

    // Converted only as far as the bound reaches: an application can hand us a text of
    // any length, and the cut is at a character boundary.
    std::string out;
    CFIndex pos = 0;
    while (pos < length && out.size() < kMaxTextBytes) {
        const CFIndex span = std::min(length - pos, kMaxUnits);
        // Without a loss byte the conversion stops before the first unit that has no
        // UTF-8 form; what comes before it is converted, then that unit is replaced.
        CFIndex needed = 0;
        CFIndex chars = CFStringGetBytes(s, CFRange{pos, span}, kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed);
        if (chars > 0 && needed > 0) {
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(needed));
            CFIndex used = 0;
            chars = CFStringGetBytes(s, CFRange{pos, chars}, kCFStringEncodingUTF8, 0, false,
                                     reinterpret_cast<UInt8*>(out.data() + at), needed, &used);
            out.resize(at + static_cast<std::size_t>(used < 0 ? 0 : used > needed ? needed : used));
        }
        if (chars < 0) chars = 0;
        pos += chars;
        if (chars < span) {  // stopped before a unit without a UTF-8 form
            out += "\xEF\xBF\xBD";
            ++pos;
        }
    }
    if (out.size() > kMaxTextBytes) out.resize(utf8_prefix(out, kMaxTextBytes).size());
    return out;
}

namespace {

bool is_a(CFTypeRef v, CFTypeID type) { return CFGetTypeID(v) == type; }

Value from_ax_value(AXValueRef v) {
    CGPoint p{};
    if (AXValueGetValue(v, kAXValueTypeCGPoint, &p)) return Point{p.x, p.y};
    CGSize s{};
    if (AXValueGetValue(v, kAXValueTypeCGSize, &s)) return Size{s.width, s.height};
    // Rectangles, ranges and the error values a batched read puts in place of an
    // unreadable attribute.
    return OtherValue{};
}

Value from_array(CFArrayRef a) {
    const CFIndex n = CFArrayGetCount(a);
    std::vector<Element> elements;
    elements.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(a, i);
        // A list of anything but elements (names, ranges) is no child list.
        if (!item || !is_a(item, AXUIElementGetTypeID())) return OtherValue{};
        elements.push_back(element_of(CfRef<AXUIElementRef>::retain(static_cast<AXUIElementRef>(item))));
    }
    return elements;
}

}  // namespace

Value value_from_cf(CFTypeRef v) {
    if (!v) return OtherValue{};
    const CFTypeID type = CFGetTypeID(v);
    if (type == CFStringGetTypeID()) return string_from_cf(static_cast<CFStringRef>(v));
    if (type == CFBooleanGetTypeID()) return static_cast<bool>(CFEqual(v, kCFBooleanTrue));
    if (type == CFNumberGetTypeID()) {
        double d = 0;
        if (CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &d)) return d;
        return OtherValue{};
    }
    if (type == AXValueGetTypeID()) return from_ax_value(static_cast<AXValueRef>(v));
    if (type == CFArrayGetTypeID()) return from_array(static_cast<CFArrayRef>(v));
    // An element-valued attribute ("AXFocusedUIElement") arrives as a list holding that
    // one element, the form every System gives it.
    if (type == AXUIElementGetTypeID())
        return std::vector<Element>{element_of(CfRef<AXUIElementRef>::retain(static_cast<AXUIElementRef>(v)))};
    return OtherValue{};
}

CfRef<CFTypeRef> value_to_cf(const Value& v) {
    if (const auto* text = std::get_if<std::string>(&v)) {
        return CfRef<CFTypeRef>::adopt(make_cf_string(*text).release());
    }
    if (const auto* b = std::get_if<bool>(&v)) return CfRef<CFTypeRef>::retain(*b ? kCFBooleanTrue : kCFBooleanFalse);
    if (const auto* p = std::get_if<Point>(&v)) {
        const CGPoint point{p->x, p->y};
        return CfRef<CFTypeRef>::adopt(AXValueCreate(kAXValueTypeCGPoint, &point));
    }
    if (const auto* s = std::get_if<Size>(&v)) {
        const CGSize size{s->width, s->height};
        return CfRef<CFTypeRef>::adopt(AXValueCreate(kAXValueTypeCGSize, &size));
    }
    return {};
}

}  // namespace ovrin::sys::darwin
