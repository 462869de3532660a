#include <algorithm>
#include <clocale>
#include <cmath>
#include <cwctype>

#include <locale.h>

#include "core/utf8.h"
#include "fake/fake_desktop.h"

namespace ovrin::sys::fake {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Ancestors this element alone keeps alive are released one after another: left to
// their own destructors, each would release the next, as deep as the element.
FakeElement::~FakeElement() {
    std::shared_ptr<const FakeElement> up = std::move(parent);
    while (up && up.use_count() == 1) up = std::shared_ptr<const FakeElement>(std::move(up->parent));
}

std::vector<std::size_t> FakeElement::path() const {
    std::vector<std::size_t> out;
    for (const FakeElement* e = this; e->parent; e = e->parent.get()) out.push_back(e->index);
    std::reverse(out.begin(), out.end());
    return out;
}

std::shared_ptr<FakeElement> child_element(std::shared_ptr<const FakeElement> parent, std::size_t index) {
    auto e = std::make_shared<FakeElement>();
    e->pid = parent->pid;
    e->index = index;
    e->parent = std::move(parent);
    return e;
}

Element make_element(std::int32_t pid, const std::vector<std::size_t>& path) {
    auto e = std::make_shared<FakeElement>();
    e->pid = pid;
    for (std::size_t i : path) e = child_element(std::move(e), i);
    return e;
}


bool has_numbers(const json& j, const char* a, const char* b) {
    if (!j.is_object() || j.size() != 2) return false;
    auto ia = j.find(a), ib = j.find(b);
    return ia != j.end() && ib != j.end() && ia->is_number() && ib->is_number();
}

std::string bounded_text(const json& j) {
    return std::string(utf8_prefix(j.get_ref<const std::string&>(), kMaxTextBytes));
}

AxResult<Value> json_to_value(const json& j) {
    if (j.is_null()) return std::unexpected(kAxNoValue);
    if (j.is_string()) return bounded_text(j);
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number()) return j.get<double>();
    if (has_numbers(j, "x", "y")) return Point{j["x"].get<double>(), j["y"].get<double>()};
    if (has_numbers(j, "width", "height")) return Size{j["width"].get<double>(), j["height"].get<double>()};
    return OtherValue{};
}

json number(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
    return v;
}

std::optional<json> value_to_json(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return json(*s);
    if (auto* b = std::get_if<bool>(&v)) return json(*b);
    if (auto* d = std::get_if<double>(&v)) return number(*d);
    if (auto* p = std::get_if<Point>(&v)) return json{{"x", number(p->x)}, {"y", number(p->y)}};
    if (auto* z = std::get_if<Size>(&v)) return json{{"width", number(z->width)}, {"height", number(z->height)}};
    return std::nullopt;
}

std::optional<Point> point_of(const json& el, const char* attr) {
    auto it = el.find(attr);
    if (it == el.end() || !has_numbers(*it, "x", "y")) return std::nullopt;
    return Point{(*it)["x"].get<double>(), (*it)["y"].get<double>()};
}

std::optional<Size> size_of(const json& el) {
    auto it = el.find("AXSize");
    if (it == el.end() || !has_numbers(*it, "width", "height")) return std::nullopt;
    return Size{(*it)["width"].get<double>(), (*it)["height"].get<double>()};
}

std::string string_member(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string as_text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

bool list_contains(const json& el, const char* key, std::string_view name) {
    auto it = el.find(key);
    if (it == el.end() || !it->is_array()) return false;
    return std::any_of(it->begin(), it->end(),
                       [&](const json& a) { return a.is_string() && a.get<std::string>() == name; });
}

std::optional<std::int64_t> integer(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    const double d = it->get<double>();
    if (!(std::fabs(d) < 1e15)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

bool is_hidden(const json& el, std::int64_t now) {
    auto it = el.find("hidden_until_ms");
    return it != el.end() && it->is_number() && static_cast<double>(now) < it->get<double>();
}

std::string utf16_to_utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        out += encode_utf8(c);
    }
    return out;
}

std::string to_upper_utf8(std::string_view s) {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    }();
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(s, i);
        if (c == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD")
            out.append(s.substr(start, i - start));  // malformed bytes stay as written
        else if (loc)
            out += encode_utf8(static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)));
        else
            out += encode_utf8(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return out;
}

std::string ascii_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string script_literal(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out + "\"";
}


}  // namespace ovrin::sys::fake
