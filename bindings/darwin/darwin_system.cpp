#include "darwin/darwin_system.h"

#include <unistd.h>

#include <functional>
#include <thread>

#include "core/utf8.h"
#include "darwin/cf.h"
#include "darwin/mac_tools.h"

namespace ovrin::sys {

using darwin::CfRef;
using darwin::ax_element;
using darwin::element_of;
using darwin::make_cf_string;

namespace {

// Integer event fields written from the members of an event.
// (CGEventField is an enumeration on macOS, so the numbers are converted explicitly.)
constexpr CGEventField kFieldClickState = static_cast<CGEventField>(1);
constexpr CGEventField kFieldTargetPid = static_cast<CGEventField>(89);

std::unexpected<AxCode> failure(int code) { return std::unexpected(static_cast<AxCode>(code)); }

// ---- the window list ----

// A member of a window description, borrowed from the dictionary.
CFTypeRef member(CFDictionaryRef dict, CFStringRef key) {
    const void* value = nullptr;
    if (!key || !CFDictionaryGetValueIfPresent(dict, key, &value)) return nullptr;
    return value;
}

bool is_a(CFTypeRef v, CFTypeID type) { return v && CFGetTypeID(v) == type; }

// Window-server numbers are whole; a fraction or a value out of range is no number.
std::optional<std::int64_t> whole_number(CFTypeRef v) {
    if (!is_a(v, CFNumberGetTypeID())) return std::nullopt;
    std::int64_t n = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n)) return std::nullopt;
    return n;
}

// Sizes are read exactly; the backend decides how to round them.
std::optional<double> real_number(CFTypeRef v) {
    if (!is_a(v, CFNumberGetTypeID())) return std::nullopt;
    double d = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &d)) return std::nullopt;
    return d;
}

WindowDescription describe_window(CFTypeRef item, CFStringRef width_key, CFStringRef height_key) {
    WindowDescription w;
    if (!is_a(item, CFDictionaryGetTypeID())) return w;
    const auto dict = static_cast<CFDictionaryRef>(item);
    w.pid = whole_number(member(dict, kCGWindowOwnerPID));
    if (CFTypeRef owner = member(dict, kCGWindowOwnerName); is_a(owner, CFStringGetTypeID()))
        w.owner = darwin::string_from_cf(static_cast<CFStringRef>(owner));
    w.number = whole_number(member(dict, kCGWindowNumber));
    if (CFTypeRef bounds = member(dict, kCGWindowBounds); is_a(bounds, CFDictionaryGetTypeID())) {
        w.width = real_number(member(static_cast<CFDictionaryRef>(bounds), width_key));
        w.height = real_number(member(static_cast<CFDictionaryRef>(bounds), height_key));
    }
    return w;
}

// ---- events ----

// One source per event, in the hardware state, so synthesised input combines with the
// keys the user is holding the way real input would.
CfRef<CGEventSourceRef> new_source() {
    return CfRef<CGEventSourceRef>::adopt(CGEventSourceCreate(kCGEventSourceStateHIDSystemState));
}

void set_field(CGEventRef event, CGEventField field, std::int64_t value) {
    CGEventSetIntegerValueField(event, field, value);
}

void post(CGEventRef event, const std::optional<std::int64_t>& target_pid) {
    if (target_pid) set_field(event, kFieldTargetPid, *target_pid);
    CGEventPost(kCGHIDEventTap, event);
}

}  // namespace

DarwinSystem::DarwinSystem(DarwinOptions options) : options_(std::move(options)) {
    if (!options_.tools) options_.tools = std::make_shared<PosixToolRunner>(options_.call_timeout);
    // The system-wide element's timeout is that of every element without one of its own:
    // no request waits on an application longer than the command's timeout.
    const auto wide = CfRef<AXUIElementRef>::adopt(AXUIElementCreateSystemWide());
    const float seconds = std::chrono::duration<float>(options_.call_timeout).count();
    if (wide) (void)AXUIElementSetMessagingTimeout(wide.get(), seconds);
}

template <class Call>
int DarwinSystem::ask(const void* raw, Call call) {
    const auto element = static_cast<AXUIElementRef>(raw);
    // The pid is the handle's own, known without asking the application.
    pid_t pid = 0;
    const bool known = AXUIElementGetPid(element, &pid) == kAXErrorSuccess && pid > 0;
    if (known) {
        std::lock_guard lock(mutex_);
        if (stalled_.contains(pid)) return kAXErrorCannotComplete;
    }
    const auto start = std::chrono::steady_clock::now();
    const AXError code = call();
    // "Cannot complete" also answers requests an application refuses at once; only one
    // that took about the whole timeout marks the application as not answering.
    if (code == kAXErrorCannotComplete && known &&
        std::chrono::steady_clock::now() - start >= options_.call_timeout / 2) {
        std::lock_guard lock(mutex_);
        stalled_.insert(pid);
    }
    return code;
}

bool DarwinSystem::is_trusted() { return AXIsProcessTrusted(); }

Element DarwinSystem::system_wide() {
    return element_of(CfRef<AXUIElementRef>::adopt(AXUIElementCreateSystemWide()));
}

Element DarwinSystem::application(std::int32_t pid) {
    return element_of(CfRef<AXUIElementRef>::adopt(AXUIElementCreateApplication(static_cast<pid_t>(pid))));
}

AxResult<Value> DarwinSystem::copy_attribute(const Element& e, std::string_view attr) {
    AXUIElementRef element = ax_element(e);
    if (!element) return failure(kAXErrorIllegalArgument);
    CfRef<CFStringRef> name = make_cf_string(attr);
    if (!name) return failure(kAXErrorFailure);
    CfRef<CFTypeRef> value;
    if (const int code = ask(element, [&] { return AXUIElementCopyAttributeValue(element, name.get(), value.out()); });
        code != kAXErrorSuccess)
        return failure(code);
    // Success without a value is still nothing to read.
    if (!value) return failure(kAXErrorNoValue);
    return darwin::value_from_cf(value.get());
}

std::optional<std::vector<Value>> DarwinSystem::copy_attributes(const Element& e,
                                                                const std::vector<std::string>& attrs) {
    AXUIElementRef element = ax_element(e);
    if (!element) return std::nullopt;
    std::vector<CfRef<CFStringRef>> names;
    std::vector<const void*> raw;
    names.reserve(attrs.size());
    raw.reserve(attrs.size());
    for (const std::string& a : attrs) {
        names.push_back(make_cf_string(a));
        if (!names.back()) return std::nullopt;
        raw.push_back(names.back().get());
    }
    auto list = CfRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, raw.data(), static_cast<CFIndex>(raw.size()), &kCFTypeArrayCallBacks));
    if (!list) return std::nullopt;

    // Options 0: an unreadable attribute holds an error value in its place instead of
    // failing the whole request, so only whether a list came back matters.
    CfRef<CFArrayRef> values;
    (void)ask(element, [&] { return AXUIElementCopyMultipleAttributeValues(element, list.get(), 0, values.out()); });
    if (!values) return std::nullopt;
    const CFIndex n = CFArrayGetCount(values.get());
    std::vector<Value> out;
    out.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (CFIndex i = 0; i < n; ++i) out.push_back(darwin::value_from_cf(CFArrayGetValueAtIndex(values.get(), i)));
    return out;
}

AxResult<std::int32_t> DarwinSystem::pid_of(const Element& e) {
    AXUIElementRef element = ax_element(e);
    if (!element) return failure(kAXErrorIllegalArgument);
    pid_t pid = 0;
    if (AXError code = AXUIElementGetPid(element, &pid); code != kAXErrorSuccess) return failure(code);
    return static_cast<std::int32_t>(pid);
}

AxResult<void> DarwinSystem::set_attribute(const Element& e, std::string_view attr, const Value& v) {
    AXUIElementRef element = ax_element(e);
    if (!element) return failure(kAXErrorIllegalArgument);
    CfRef<CFTypeRef> value = darwin::value_to_cf(v);
    if (!value) return failure(kAXErrorIllegalArgument);
    CfRef<CFStringRef> name = make_cf_string(attr);
    if (!name) return failure(kAXErrorFailure);
    if (const int code = ask(element, [&] { return AXUIElementSetAttributeValue(element, name.get(), value.get()); });
        code != kAXErrorSuccess)
        return failure(code);
    return {};
}

AxResult<void> DarwinSystem::perform_action(const Element& e, std::string_view action) {
    AXUIElementRef element = ax_element(e);
    if (!element) return failure(kAXErrorIllegalArgument);
    CfRef<CFStringRef> name = make_cf_string(action);
    if (!name) return failure(kAXErrorFailure);
    if (const int code = ask(element, [&] { return AXUIElementPerformAction(element, name.get()); });
        code != kAXErrorSuccess)
        return failure(code);
    return {};
}

bool DarwinSystem::same_element(const Element& a, const Element& b) {
    AXUIElementRef x = ax_element(a), y = ax_element(b);
    // Handles are new objects on every read: identity is the framework's equality.
    if (x && y) return CFEqual(x, y);
    return a.get() == b.get();
}

std::size_t DarwinSystem::element_hash(const Element& e) {
    if (AXUIElementRef x = ax_element(e)) return static_cast<std::size_t>(CFHash(x));
    return std::hash<const ElementObject*>{}(e.get());
}

std::vector<WindowDescription> DarwinSystem::window_list() {
    auto list = CfRef<CFArrayRef>::adopt(CGWindowListCopyWindowInfo(kCGWindowListOptionAll, kCGNullWindowID));
    if (!list) return {};
    // The bounds dictionary's keys have no exported constants.
    const CfRef<CFStringRef> width = make_cf_string("Width");
    const CfRef<CFStringRef> height = make_cf_string("Height");
    const CFIndex n = CFArrayGetCount(list.get());
    std::vector<WindowDescription> out;
    out.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (CFIndex i = 0; i < n; ++i)
        out.push_back(describe_window(CFArrayGetValueAtIndex(list.get(), i), width.get(), height.get()));
    return out;
}

bool DarwinSystem::event_source_available() { return static_cast<bool>(new_source()); }

bool DarwinSystem::post_mouse(const MouseEvent& e) {
    const auto source = new_source();
    if (!source) return false;
    const auto event = CfRef<CGEventRef>::adopt(CGEventCreateMouseEvent(
        source.get(), static_cast<CGEventType>(e.type), CGPoint{e.x, e.y}, static_cast<CGMouseButton>(e.button)));
    if (!event) return false;
    if (e.click_state) set_field(event.get(), kFieldClickState, *e.click_state);
    post(event.get(), e.target_pid);
    return true;
}

bool DarwinSystem::post_key(const KeyEvent& e) {
    const auto source = new_source();
    if (!source) return false;
    const auto event =
        CfRef<CGEventRef>::adopt(CGEventCreateKeyboardEvent(source.get(), static_cast<CGKeyCode>(e.code), e.down));
    if (!event) return false;
    // A key combination states its modifiers, none included; typed text leaves the
    // flags the source gave the event, so no modifier is forced on or off under it.
    if (!e.text || e.flags != 0) CGEventSetFlags(event.get(), static_cast<CGEventFlags>(e.flags));
    if (e.text)
        CGEventKeyboardSetUnicodeString(event.get(), static_cast<UniCharCount>(e.text->size()),
                                        reinterpret_cast<const UniChar*>(e.text->data()));
    post(event.get(), e.target_pid);
    return true;
}

bool DarwinSystem::post_scroll(const ScrollEvent& e) {
    const auto source = new_source();
    if (!source) return false;
    // Two wheels: vertical, then horizontal.
    const auto event = CfRef<CGEventRef>::adopt(
        CGEventCreateScrollWheelEvent(source.get(), kCGScrollEventUnitLine, 2, e.wheel1, e.wheel2));
    if (!event) return false;
    for (const auto& [field, value] : e.fields) set_field(event.get(), static_cast<CGEventField>(field), value);
    post(event.get(), e.target_pid);
    return true;
}

namespace {

// The tool's answer: its output, or why it gave none (its first line of errors, since
// a caller puts the reason on a line of its own).
ServiceResult<std::string> answer(ToolRunner& tools, const mac_tools::ToolCommand& c) {
    ToolRun run = tools.run_tool(c.argv, c.input, c.capture);
    if (!run.started) return std::unexpected(ServiceFailure{true, run.start_error});
    if (run.exit_status != 0) {
        const std::string err = utf8_lossy(run.err);
        return std::unexpected(ServiceFailure{false, err.substr(0, err.find('\n'))});
    }
    return std::move(run.out);
}

ServiceResult<void> done(ToolRunner& tools, const mac_tools::ToolCommand& c) {
    if (auto r = answer(tools, c); !r) return std::unexpected(r.error());
    return {};
}

}  // namespace

ServiceResult<void> DarwinSystem::activate(std::string_view app) {
    return done(*options_.tools, mac_tools::activate(app));
}

ServiceResult<void> DarwinSystem::quit(std::string_view app) { return done(*options_.tools, mac_tools::quit(app)); }

ServiceResult<std::string> DarwinSystem::frontmost() {
    auto out = answer(*options_.tools, mac_tools::frontmost());
    if (!out) return std::unexpected(out.error());
    // The name and the line feed osascript ends every answer with.
    std::string name = utf8_lossy(*out);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

ServiceResult<void> DarwinSystem::open(std::string_view app) { return done(*options_.tools, mac_tools::open(app)); }

ServiceResult<void> DarwinSystem::capture(const std::string& path, std::optional<std::uint32_t> window) {
    return done(*options_.tools, mac_tools::capture(path, window));
}

ServiceResult<void> DarwinSystem::set_clipboard(std::string_view text) {
    return done(*options_.tools, mac_tools::set_clipboard(text));
}

ServiceResult<std::string> DarwinSystem::clipboard() { return answer(*options_.tools, mac_tools::clipboard()); }

ServiceResult<std::vector<ProcessInfo>> DarwinSystem::processes() {
    auto owners = answer(*options_.tools, mac_tools::process_owners());
    if (!owners) return std::unexpected(owners.error());
    auto arguments = answer(*options_.tools, mac_tools::process_arguments());
    if (!arguments) return std::unexpected(arguments.error());
    return mac_tools::parse_processes(utf8_lossy(*owners), utf8_lossy(*arguments));
}

std::int32_t DarwinSystem::own_pid() { return static_cast<std::int32_t>(::getpid()); }

void DarwinSystem::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace ovrin::sys
