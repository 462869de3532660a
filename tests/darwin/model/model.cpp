#include "model/model.h"

#include "core/utf8.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <thread>
#include <utility>

#include "darwin/apple/apple.h"

// ---- the objects ----

namespace ovrin::model {
namespace {

using json = nlohmann::json;

enum class Kind : CFTypeID { String = 1, Boolean, Number, Array, Dictionary, Element, AxValue, Source, Event };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    long refs = 1;
    bool immortal = false;  // constants: never counted, never freed
};

struct StringObj final : Object {
    StringObj() : Object(Kind::String) {}
    std::u16string units;
    std::string ascii;  // the C-string view, when every unit is ASCII and not NUL
    bool all_ascii = false;
};

struct BooleanObj final : Object {
    explicit BooleanObj(bool v) : Object(Kind::Boolean), value(v) {}
    bool value;
};

struct NumberObj final : Object {
    NumberObj() : Object(Kind::Number) {}
    bool is_integer = false;
    std::int64_t integer = 0;
    double real = 0;
};

struct ArrayObj final : Object {
    ArrayObj() : Object(Kind::Array) {}
    std::vector<const Object*> items;
    bool retains = true;
};

struct DictionaryObj final : Object {
    DictionaryObj() : Object(Kind::Dictionary) {}
    std::vector<std::pair<const Object*, const Object*>> entries;  // both retained
};

struct ElementObj final : Object {
    ElementObj() : Object(Kind::Element) {}
    bool system_wide = false;
    std::int32_t pid = 0;
    std::vector<std::size_t> path;
};

struct AxValueObj final : Object {
    AxValueObj() : Object(Kind::AxValue) {}
    AXValueType type = kAXValueTypeIllegal;
    double a = 0, b = 0, c = 0, d = 0;
    AXError error = kAXErrorSuccess;
};

struct SourceObj final : Object {
    SourceObj() : Object(Kind::Source) {}
};

struct EventObj final : Object {
    EventObj() : Object(Kind::Event) {}
    std::string kind_name;  // "mouse", "key", "scroll"
    CGEventType type = 0;
    double x = 0, y = 0;
    CGMouseButton button = 0;
    CGKeyCode code = 0;
    bool down = false;
    CGEventFlags flags = 0;
    std::optional<std::u16string> text;
    std::int32_t wheel1 = 0, wheel2 = 0;
    std::map<CGEventField, std::int64_t> fields;
};

// ---- the state ----

struct Model {
    // Every object ever made since load(), so none is reused and released memory is
    // never touched; freed when the next desktop is loaded.
    std::vector<std::unique_ptr<Object>> all;
    std::unordered_set<const Object*> live;
    std::unordered_set<const Object*> dead;
    Counts counts;
    std::unordered_map<std::string, long> calls;
    bool fast_path = true;
    json desk = json::object();
    std::vector<json> events;
    float messaging_timeout = 6.0f;  // the framework's own default, in seconds
};

Model& m() {
    static Model model;
    return model;
}

std::unordered_set<const Object*>& constants() {
    static std::unordered_set<const Object*> set;
    return set;
}

// Constants live outside the count, as the framework's own do.
template <class T, class... A>
T* constant(A&&... args) {
    static std::vector<std::unique_ptr<Object>> keep;
    auto obj = std::make_unique<T>(std::forward<A>(args)...);
    obj->immortal = true;
    T* raw = obj.get();
    constants().insert(raw);
    keep.push_back(std::move(obj));
    return raw;
}

template <class T>
T* make() {
    auto obj = std::make_unique<T>();
    T* raw = obj.get();
    m().live.insert(raw);
    m().all.push_back(std::move(obj));
    return raw;
}

void count_call(const char* fn) { ++m().calls[fn]; }

// The object behind a reference, when it is one the caller may still use.
const Object* check(const void* ref) {
    if (!ref) {
        ++m().counts.bad_arguments;
        return nullptr;
    }
    const auto* obj = static_cast<const Object*>(ref);
    if (m().dead.contains(obj)) {
        ++m().counts.dead_uses;
        return nullptr;
    }
    if (!m().live.contains(obj) && !constants().contains(obj)) {
        ++m().counts.bad_arguments;  // not an object of this model at all
        return nullptr;
    }
    return obj;
}

template <class T>
const T* check_as(const void* ref, Kind kind) {
    const Object* obj = check(ref);
    if (!obj) return nullptr;
    if (obj->kind != kind) {
        ++m().counts.bad_arguments;
        return nullptr;
    }
    return static_cast<const T*>(obj);
}

void retain(const Object* obj) {
    if (!obj->immortal) ++const_cast<Object*>(obj)->refs;
}

void release(const Object* obj);

void free_object(const Object* obj) {
    m().live.erase(obj);
    m().dead.insert(obj);
    if (obj->kind == Kind::Array) {
        const auto* a = static_cast<const ArrayObj*>(obj);
        if (a->retains)
            for (const Object* item : a->items) release(item);
    } else if (obj->kind == Kind::Dictionary) {
        for (const auto& [k, v] : static_cast<const DictionaryObj*>(obj)->entries) {
            release(k);
            release(v);
        }
    }
}

void release(const Object* obj) {
    if (obj->immortal) return;
    auto* o = const_cast<Object*>(obj);
    if (--o->refs == 0) free_object(obj);
}

// ---- values ----

StringObj* new_string(std::u16string units) {
    auto* s = make<StringObj>();
    s->all_ascii = true;
    for (char16_t u : units) {
        if (u == 0 || u > 0x7F) s->all_ascii = false;
        s->ascii += static_cast<char>(u & 0x7F);
    }
    s->units = std::move(units);
    return s;
}

std::optional<std::u16string> utf16_from_utf8(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c;
        std::size_t n;
        if (b < 0x80) { c = b; n = 1; }
        else if (b >= 0xC2 && b < 0xE0) { c = b & 0x1F; n = 2; }
        else if (b >= 0xE0 && b < 0xF0) { c = b & 0x0F; n = 3; }
        else if (b >= 0xF0 && b < 0xF5) { c = b & 0x07; n = 4; }
        else return std::nullopt;
        if (i + n > s.size()) return std::nullopt;
        for (std::size_t k = 1; k < n; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cb & 0x3F);
        }
        if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c < 0xE000))
            return std::nullopt;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

std::string utf8_from_utf16(const std::u16string& s) {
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

StringObj* string_of(std::string_view utf8) {
    auto units = utf16_from_utf8(utf8);
    return new_string(units ? std::move(*units) : std::u16string());
}

NumberObj* real_number(double v) {
    auto* n = make<NumberObj>();
    n->real = v;
    return n;
}

NumberObj* integer_number(std::int64_t v) {
    auto* n = make<NumberObj>();
    n->is_integer = true;
    n->integer = v;
    return n;
}

AxValueObj* ax_value(AXValueType type, double a, double b) {
    auto* v = make<AxValueObj>();
    v->type = type;
    v->a = a;
    v->b = b;
    return v;
}

AxValueObj* error_value(AXError code) {
    auto* v = make<AxValueObj>();
    v->type = kAXValueTypeAXError;
    v->error = code;
    return v;
}

const BooleanObj* true_value() {
    static const BooleanObj* t = constant<BooleanObj>(true);
    return t;
}
const BooleanObj* false_value() {
    static const BooleanObj* f = constant<BooleanObj>(false);
    return f;
}

const StringObj* key_constant(const char* text) {
    auto obj = constant<StringObj>();
    for (const char* p = text; *p; ++p) obj->units += static_cast<char16_t>(*p);
    obj->ascii = text;
    obj->all_ascii = true;
    return obj;
}

std::string string_text(const Object* o) { return utf8_from_utf16(static_cast<const StringObj*>(o)->units); }

bool is_pair(const json& j, const char* a, const char* b) {
    return j.is_object() && j.size() == 2 && j.contains(a) && j.contains(b) && j[a].is_number() &&
           j[b].is_number();
}

// A desktop-file value as the framework would hand it out (owned by the caller).
std::optional<const Object*> value_of(const json& j) {
    if (j.is_null()) return std::nullopt;
    if (j.is_string()) return string_of(j.get<std::string>());
    if (j.is_boolean()) {
        const Object* b = j.get<bool>() ? true_value() : false_value();
        return b;
    }
    if (j.is_number_integer()) return integer_number(j.get<std::int64_t>());
    if (j.is_number()) return real_number(j.get<double>());
    if (is_pair(j, "x", "y")) return ax_value(kAXValueTypeCGPoint, j["x"].get<double>(), j["y"].get<double>());
    if (is_pair(j, "width", "height"))
        return ax_value(kAXValueTypeCGSize, j["width"].get<double>(), j["height"].get<double>());
    if (j.is_object() && j.size() == 1 && j.contains("utf16") && j["utf16"].is_array()) {
        std::u16string units;
        for (const auto& u : j["utf16"]) units += static_cast<char16_t>(u.get<int>());
        return new_string(std::move(units));
    }
    return make<DictionaryObj>();  // a value of another kind
}

json number(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
    return v;
}

// ---- the desktop ----

bool trusted() {
    auto it = m().desk.find("trusted");
    return it == m().desk.end() || !it->is_boolean() || it->get<bool>();
}

json* app_by_pid(std::int32_t pid) {
    auto it = m().desk.find("apps");
    if (it == m().desk.end() || !it->is_array()) return nullptr;
    for (auto& app : *it)
        if (app.is_object() && app.contains("pid") && app["pid"].is_number_integer() &&
            app["pid"].get<std::int64_t>() == pid)
            return &app;
    return nullptr;
}

json* resolve(json& app, const std::vector<std::size_t>& path) {
    // An application without a tree still answers as an empty application element.
    static json empty_root;
    json* el = &empty_root;
    if (app.contains("root") && app["root"].is_object())
        el = &app["root"];
    else
        empty_root = json::object();
    for (std::size_t i : path) {
        auto it = el->find("children");
        if (it == el->end() || !it->is_array() || i >= it->size() || !(*it)[i].is_object()) return nullptr;
        el = &(*it)[i];
    }
    return el;
}

bool list_has(const json& el, const char* key, const std::string& name) {
    auto it = el.find(key);
    if (it == el.end() || !it->is_array()) return false;
    for (const auto& a : *it)
        if (a.is_string() && a.get<std::string>() == name) return true;
    return false;
}

std::string text_member(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ElementObj* element(std::int32_t pid, std::vector<std::size_t> path) {
    auto* e = make<ElementObj>();
    e->pid = pid;
    e->path = std::move(path);
    return e;
}

template <class F>
bool walk(json& el, std::vector<std::size_t>& path, F&& f) {
    if (f(el, path)) return true;
    auto it = el.find("children");
    if (it == el.end() || !it->is_array()) return false;
    for (std::size_t i = 0; i < it->size(); ++i) {
        if (!(*it)[i].is_object()) continue;
        path.push_back(i);
        const bool stop = walk((*it)[i], path, f);
        path.pop_back();
        if (stop) return true;
    }
    return false;
}

std::optional<std::vector<std::size_t>> focused_path(json& app) {
    if (!app.contains("root") || !app["root"].is_object()) return std::nullopt;
    std::vector<std::size_t> path, found;
    const bool any = walk(app["root"], path, [&](json& el, const std::vector<std::size_t>& p) {
        auto it = el.find("AXFocused");
        if (it == el.end() || !it->is_boolean() || !it->get<bool>()) return false;
        found = p;
        return true;
    });
    if (!any) return std::nullopt;
    return found;
}

json* frontmost_app() {
    const std::string name = text_member(m().desk, "frontmost");
    auto it = m().desk.find("apps");
    if (name.empty() || it == m().desk.end() || !it->is_array()) return nullptr;
    for (auto& app : *it)
        if (app.is_object() && text_member(app, "name") == name) return &app;
    return nullptr;
}

// Reads one attribute; the value is owned by the caller.
AXError read(const ElementObj& e, const std::string& attr, const Object*& out) {
    if (!trusted()) return kAXErrorAPIDisabled;
    if (e.system_wide) {
        if (attr == "AXRole") {
            out = string_of("AXSystemWide");
            return kAXErrorSuccess;
        }
        if (attr == "AXFocusedUIElement" || attr == "AXFocusedApplication") {
            json* app = frontmost_app();
            if (!app) return kAXErrorNoValue;
            const auto pid = static_cast<std::int32_t>(app->value("pid", 0));
            if (attr == "AXFocusedApplication") {
                out = element(pid, {});
                return kAXErrorSuccess;
            }
            auto path = focused_path(*app);
            if (!path) return kAXErrorNoValue;
            out = element(pid, *path);
            return kAXErrorSuccess;
        }
        return kAXErrorAttributeUnsupported;
    }
    json* app = app_by_pid(e.pid);
    if (!app) return kAXErrorCannotComplete;
    json* el = resolve(*app, e.path);
    if (!el) return kAXErrorInvalidUIElement;
    const bool root = e.path.empty();
    if (root && attr == "AXFrontmost") {
        const std::string front = text_member(m().desk, "frontmost");
        out = !front.empty() && text_member(*app, "name") == front ? true_value() : false_value();
        return kAXErrorSuccess;
    }
    if (root && attr == "AXFocusedUIElement") {
        auto path = focused_path(*app);
        if (!path) return kAXErrorNoValue;
        out = element(e.pid, *path);
        return kAXErrorSuccess;
    }
    if (attr == "AXChildren" && !el->contains(attr)) {
        auto* list = make<ArrayObj>();
        if (auto it = el->find("children"); it != el->end() && it->is_array()) {
            for (std::size_t i = 0; i < it->size(); ++i) {
                if (!(*it)[i].is_object()) continue;
                auto p = e.path;
                p.push_back(i);
                list->items.push_back(element(e.pid, std::move(p)));  // the array owns them
            }
        }
        out = list;
        return kAXErrorSuccess;
    }
    if (attr.starts_with("AX")) {
        if (auto it = el->find(attr); it != el->end()) {
            auto v = value_of(*it);
            if (!v) return kAXErrorNoValue;
            out = *v;
            return kAXErrorSuccess;
        }
    }
    if (root && attr == "AXRole") {
        out = string_of("AXApplication");
        return kAXErrorSuccess;
    }
    if (root && attr == "AXTitle" && app->contains("name")) {
        auto v = value_of((*app)["name"]);
        if (!v) return kAXErrorNoValue;
        out = *v;
        return kAXErrorSuccess;
    }
    return kAXErrorAttributeUnsupported;
}

std::string label(const json& app, const json& el, bool root) {
    for (const char* a : {"AXIdentifier", "AXTitle", "AXDescription", "AXRole"}) {
        std::string s = text_member(el, a);
        if (!s.empty()) return s;
    }
    return root ? text_member(app, "name") : std::string();
}

json element_members(const json& app, const json& el, bool root) {
    json members = json::object();
    if (app.contains("pid")) members["pid"] = app["pid"];
    if (std::string l = label(app, el, root); !l.empty()) members["element"] = l;
    return members;
}

void log(const char* kind, json members) {
    json line = {{"kind", kind}};
    for (auto& [k, v] : members.items()) line[k] = v;
    m().events.push_back(std::move(line));
}

void shift_descendants(json& el, double dx, double dy) {
    auto it = el.find("children");
    if (it == el.end() || !it->is_array()) return;
    for (auto& c : *it) {
        if (!c.is_object()) continue;
        if (auto p = c.find("AXPosition"); p != c.end() && is_pair(*p, "x", "y"))
            c["AXPosition"] = json{{"x", number((*p)["x"].get<double>() + dx)}, {"y", number((*p)["y"].get<double>() + dy)}};
        shift_descendants(c, dx, dy);
    }
}

void unfocus_others(json& app, const std::vector<std::size_t>& keep) {
    std::vector<std::size_t> path;
    walk(app["root"], path, [&](json& el, const std::vector<std::size_t>& p) {
        auto it = el.find("AXFocused");
        if (p != keep && it != el.end() && it->is_boolean() && it->get<bool>()) *it = false;
        return false;
    });
}

json* find_by_identifier(json& app, const std::string& id) {
    json* hit = nullptr;
    std::vector<std::size_t> path;
    walk(app["root"], path, [&](json& el, const std::vector<std::size_t>&) {
        if (text_member(el, "AXIdentifier") != id) return false;
        hit = &el;
        return true;
    });
    return hit;
}

void run_press_effects(json& app, const json& el) {
    auto it = el.find("on_press");
    if (it == el.end() || !it->is_array()) return;
    const json effects = *it;
    for (const auto& effect : effects) {
        if (!effect.is_object()) continue;
        for (const char* op : {"set", "append"}) {
            auto e = effect.find(op);
            if (e == effect.end() || !e->is_object()) continue;
            const std::string id = text_member(*e, "id"), attr = text_member(*e, "attr");
            auto v = e->find("value");
            if (id.empty() || attr.empty() || v == e->end()) continue;
            json* target = find_by_identifier(app, id);
            if (!target) continue;
            if (std::string(op) == "set") {
                (*target)[attr] = *v;
            } else {
                json& cur = (*target)[attr];
                std::string text = cur.is_string() ? cur.get<std::string>() : cur.is_null() ? "" : cur.dump();
                cur = text + (v->is_string() ? v->get<std::string>() : v->dump());
            }
        }
    }
}

// The window list as the window server would describe it (each dictionary owned by the array).
ArrayObj* window_list() {
    static const StringObj* x_key = key_constant("X");
    static const StringObj* y_key = key_constant("Y");
    static const StringObj* width_key = key_constant("Width");
    static const StringObj* height_key = key_constant("Height");
    auto* list = make<ArrayObj>();
    auto add = [](DictionaryObj* d, const void* key, std::optional<const Object*> v) {
        if (!v) return;
        d->entries.emplace_back(static_cast<const Object*>(key), *v);
    };
    auto describe = [&](const json& pid, const json& owner, const json& num, const json& width, const json& height) {
        auto* d = make<DictionaryObj>();
        add(d, kCGWindowOwnerPID, value_of(pid));
        add(d, kCGWindowOwnerName, value_of(owner));
        add(d, kCGWindowNumber, value_of(num));
        auto* bounds = make<DictionaryObj>();
        // The window server keeps geometry as floating-point numbers.
        add(bounds, x_key, real_number(0));
        add(bounds, y_key, real_number(0));
        auto geometry = [](const json& j) -> std::optional<const Object*> {
            if (j.is_number()) return real_number(j.get<double>());
            return value_of(j);
        };
        add(bounds, width_key, geometry(width));
        add(bounds, height_key, geometry(height));
        d->entries.emplace_back(static_cast<const Object*>(static_cast<const void*>(kCGWindowBounds)), bounds);
        list->items.push_back(d);
    };
    const json none;
    if (auto given = m().desk.find("window_list"); given != m().desk.end()) {
        if (!given->is_array()) return list;
        for (const auto& w : *given) {
            if (!w.is_object()) {
                // Not a description at all: a value of another kind in its place.
                auto v = value_of(w);
                list->items.push_back(v ? *v : make<DictionaryObj>());
                continue;
            }
            describe(w.value("pid", none), w.value("owner", none), w.value("number", none), w.value("width", none),
                     w.value("height", none));
        }
        return list;
    }
    auto apps = m().desk.find("apps");
    if (apps == m().desk.end() || !apps->is_array()) return list;
    for (const auto& app : *apps) {
        if (!app.is_object()) continue;
        json width, height, num;
        if (app.contains("pid") && app["pid"].is_number_integer()) num = app["pid"].get<std::int64_t>() * 10;
        if (app.contains("root") && app["root"].is_object() && app["root"].contains("children") &&
            app["root"]["children"].is_array()) {
            for (const auto& c : app["root"]["children"]) {
                if (!c.is_object() || text_member(c, "AXRole") != "AXWindow") continue;
                if (auto s = c.find("AXSize"); s != c.end() && is_pair(*s, "width", "height")) {
                    width = (*s)["width"];
                    height = (*s)["height"];
                }
                break;
            }
        }
        describe(app.value("pid", none), app.value("name", none), num, width, height);
    }
    return list;
}

json event_json(const EventObj& e) {
    json j = json::object();
    if (e.kind_name == "mouse") {
        j = {{"type", e.type}, {"x", number(e.x)}, {"y", number(e.y)}, {"button", e.button}};
        if (auto it = e.fields.find(1); it != e.fields.end()) j["click_state"] = it->second;
    } else if (e.kind_name == "key") {
        j = {{"code", e.code}, {"down", e.down}, {"flags", e.flags}};
        if (e.text) j["text"] = utf8_from_utf16(*e.text);
    } else {
        j = {{"wheel1", e.wheel1}, {"wheel2", e.wheel2}};
        json fields = json::object();
        for (auto [k, v] : e.fields)
            if (k != 89) fields[std::to_string(k)] = v;
        if (!fields.empty()) j["fields"] = fields;
    }
    if (auto it = e.fields.find(89); it != e.fields.end()) j["target_pid"] = it->second;
    return j;
}

}  // namespace

// ---- the test interface ----

void load(std::string_view desktop_json) {
    Model& s = m();
    s.live.clear();
    s.dead.clear();
    s.all.clear();
    s.counts = {};
    s.calls.clear();
    s.events.clear();
    s.fast_path = true;
    s.messaging_timeout = 6.0f;
    s.desk = json::parse(desktop_json);
}

Counts counts() {
    Counts c = m().counts;
    c.live = static_cast<long>(m().live.size());
    return c;
}

float messaging_timeout() { return m().messaging_timeout; }

long calls(std::string_view function) {
    auto it = m().calls.find(std::string(function));
    return it == m().calls.end() ? 0 : it->second;
}

void set_c_string_fast_path(bool enabled) { m().fast_path = enabled; }

nlohmann::json desktop() { return m().desk; }

std::vector<nlohmann::json> events() { return m().events; }

}  // namespace ovrin::model

// ---- the framework functions ----

using namespace ovrin::model;

namespace {
const void* key_ref(const char* text) { return ovrin::model::key_constant(text); }
}  // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(static_cast<const Object*>(true_value()));
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(static_cast<const Object*>(false_value()));
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, nullptr, nullptr, nullptr, nullptr};
const CFStringRef kCGWindowOwnerPID = static_cast<CFStringRef>(key_ref("kCGWindowOwnerPID"));
const CFStringRef kCGWindowOwnerName = static_cast<CFStringRef>(key_ref("kCGWindowOwnerName"));
const CFStringRef kCGWindowNumber = static_cast<CFStringRef>(key_ref("kCGWindowNumber"));
const CFStringRef kCGWindowBounds = static_cast<CFStringRef>(key_ref("kCGWindowBounds"));

CFTypeRef CFRetain(CFTypeRef cf) {
    count_call("CFRetain");
    const Object* o = check(cf);
    if (!o) return cf;
    retain(o);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    count_call("CFRelease");
    if (!cf) {
        ++m().counts.bad_arguments;  // CFRelease(NULL) crashes on a Mac
        return;
    }
    const auto* o = static_cast<const Object*>(cf);
    if (m().dead.contains(o)) {
        ++m().counts.over_releases;
        return;
    }
    if (!m().live.contains(o) && !constants().contains(o)) {
        ++m().counts.bad_arguments;
        return;
    }
    release(o);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    const Object* o = check(cf);
    return o ? static_cast<CFTypeID>(o->kind) : 0;
}

CFTypeID CFStringGetTypeID(void) { return static_cast<CFTypeID>(Kind::String); }
CFTypeID CFBooleanGetTypeID(void) { return static_cast<CFTypeID>(Kind::Boolean); }
CFTypeID CFNumberGetTypeID(void) { return static_cast<CFTypeID>(Kind::Number); }
CFTypeID CFArrayGetTypeID(void) { return static_cast<CFTypeID>(Kind::Array); }
CFTypeID CFDictionaryGetTypeID(void) { return static_cast<CFTypeID>(Kind::Dictionary); }
CFTypeID AXUIElementGetTypeID(void) { return static_cast<CFTypeID>(Kind::Element); }
CFTypeID AXValueGetTypeID(void) { return static_cast<CFTypeID>(Kind::AxValue); }

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    const Object* a = check(cf1);
    const Object* b = check(cf2);
    if (!a || !b) return false;
    if (a == b) return true;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
        case Kind::String:
            return static_cast<const StringObj*>(a)->units == static_cast<const StringObj*>(b)->units;
        case Kind::Element: {
            const auto* x = static_cast<const ElementObj*>(a);
            const auto* y = static_cast<const ElementObj*>(b);
            return x->system_wide == y->system_wide && x->pid == y->pid && x->path == y->path;
        }
        case Kind::Number: {
            const auto* x = static_cast<const NumberObj*>(a);
            const auto* y = static_cast<const NumberObj*>(b);
            const double dx = x->is_integer ? static_cast<double>(x->integer) : x->real;
            const double dy = y->is_integer ? static_cast<double>(y->integer) : y->real;
            return dx == dy;
        }
        default:
            return false;
    }
}

CFHashCode CFHash(CFTypeRef cf) {
    const Object* o = check(cf);
    if (!o) return 0;
    if (o->kind == Kind::Element) {
        const auto* e = static_cast<const ElementObj*>(o);
        std::size_t h = std::hash<std::int32_t>{}(e->pid) ^ (e->system_wide ? 0x9e3779b9u : 0);
        for (std::size_t i : e->path) h = h * 31 + i + 1;
        return h;
    }
    if (o->kind == Kind::String) return std::hash<std::u16string>{}(static_cast<const StringObj*>(o)->units);
    return std::hash<const void*>{}(o);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
    count_call("CFStringCreateWithBytes");
    if (encoding != kCFStringEncodingUTF8 || numBytes < 0 || (!bytes && numBytes > 0)) {
        ++m().counts.bad_arguments;
        return nullptr;
    }
    // Malformed bytes make no string, as on a Mac.
    auto units = utf16_from_utf8(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes)));
    if (!units) return nullptr;
    return reinterpret_cast<CFStringRef>(static_cast<const Object*>(new_string(std::move(*units))));
}

CFIndex CFStringGetLength(CFStringRef theString) {
    const auto* s = check_as<StringObj>(theString, Kind::String);
    return s ? static_cast<CFIndex>(s->units.size()) : 0;
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    count_call("CFStringGetCStringPtr");
    const auto* s = check_as<StringObj>(theString, Kind::String);
    if (!s || encoding != kCFStringEncodingUTF8 || !m().fast_path || !s->all_ascii) return nullptr;
    return s->ascii.c_str();
}

CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte, Boolean,
                         UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen) {
    count_call("CFStringGetBytes");
    const auto* s = check_as<StringObj>(theString, Kind::String);
    if (usedBufLen) *usedBufLen = 0;
    if (!s || encoding != kCFStringEncodingUTF8) return 0;
    const auto length = static_cast<CFIndex>(s->units.size());
    if (range.location < 0 || range.length < 0 || range.location + range.length > length) {
        ++m().counts.bad_arguments;
        return 0;
    }
    CFIndex converted = 0, used = 0;
    const CFIndex end = range.location + range.length;
    for (CFIndex i = range.location; i < end;) {
        const char16_t u = s->units[static_cast<std::size_t>(i)];
        std::u16string one(1, u);
        CFIndex width = 1;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < end && s->units[static_cast<std::size_t>(i + 1)] >= 0xDC00 &&
            s->units[static_cast<std::size_t>(i + 1)] < 0xE000) {
            one += s->units[static_cast<std::size_t>(i + 1)];
            width = 2;
        }
        std::string bytes;
        if (width == 1 && u >= 0xD800 && u < 0xE000) {
            if (lossByte == 0) break;  // no UTF-8 form and no substitute: stop here
            bytes = std::string(1, static_cast<char>(lossByte));
        } else {
            bytes = utf8_from_utf16(one);
        }
        if (buffer && used + static_cast<CFIndex>(bytes.size()) > maxBufLen) break;
        if (buffer) std::memcpy(buffer + used, bytes.data(), bytes.size());
        used += static_cast<CFIndex>(bytes.size());
        converted += width;
        i += width;
    }
    if (usedBufLen) *usedBufLen = used;
    return converted;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    const auto* n = check_as<NumberObj>(number, Kind::Number);
    if (!n || !valuePtr) return false;
    if (theType == kCFNumberSInt64Type) {
        if (n->is_integer) {
            *static_cast<std::int64_t*>(valuePtr) = n->integer;
            return true;
        }
        const bool in_range = std::isfinite(n->real) && std::fabs(n->real) < 9.2e18;
        const std::int64_t approx = in_range ? static_cast<std::int64_t>(n->real) : 0;
        *static_cast<std::int64_t*>(valuePtr) = approx;
        return in_range && static_cast<double>(approx) == n->real;
    }
    if (theType == kCFNumberFloat64Type) {
        const double d = n->is_integer ? static_cast<double>(n->integer) : n->real;
        *static_cast<double*>(valuePtr) = d;
        return !n->is_integer || static_cast<std::int64_t>(d) == n->integer;
    }
    ++m().counts.bad_arguments;
    return false;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks) {
    count_call("CFArrayCreate");
    auto* a = make<ArrayObj>();
    a->retains = callBacks == &kCFTypeArrayCallBacks;
    for (CFIndex i = 0; i < numValues; ++i) {
        const Object* o = check(values[i]);
        if (!o) continue;
        if (a->retains) retain(o);
        a->items.push_back(o);
    }
    return reinterpret_cast<CFArrayRef>(static_cast<const Object*>(a));
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    const auto* a = check_as<ArrayObj>(theArray, Kind::Array);
    return a ? static_cast<CFIndex>(a->items.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    const auto* a = check_as<ArrayObj>(theArray, Kind::Array);
    if (!a || idx < 0 || static_cast<std::size_t>(idx) >= a->items.size()) {
        ++m().counts.bad_arguments;
        return nullptr;
    }
    return a->items[static_cast<std::size_t>(idx)];
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value) {
    const auto* d = check_as<DictionaryObj>(theDict, Kind::Dictionary);
    if (!d) return false;
    for (const auto& [k, v] : d->entries) {
        if (k == key || CFEqual(k, key)) {
            if (value) *value = v;
            return true;
        }
    }
    return false;
}

Boolean AXIsProcessTrusted(void) {
    count_call("AXIsProcessTrusted");
    return trusted();
}

AXUIElementRef AXUIElementCreateSystemWide(void) {
    count_call("AXUIElementCreateSystemWide");
    auto* e = make<ElementObj>();
    e->system_wide = true;
    return reinterpret_cast<AXUIElementRef>(static_cast<const Object*>(e));
}

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
    count_call("AXUIElementCreateApplication");
    return reinterpret_cast<AXUIElementRef>(static_cast<const Object*>(element(pid, {})));
}

namespace {

// An application marked "stalls" answers no request: each one waits out the messaging
// timeout and fails as the framework's would.
bool stalls(const ElementObj& e) {
    if (e.system_wide) return false;
    const json* app = app_by_pid(e.pid);
    if (!app) return false;
    auto it = app->find("stalls");
    if (it == app->end() || !it->is_boolean() || !it->get<bool>()) return false;
    std::this_thread::sleep_for(std::chrono::duration<float>(m().messaging_timeout));
    return true;
}

}  // namespace

AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds) {
    count_call("AXUIElementSetMessagingTimeout");
    const auto* e = check_as<ElementObj>(element, Kind::Element);
    if (!e || timeoutInSeconds < 0) return kAXErrorIllegalArgument;
    // Only the global timeout (set on the system-wide element) is modelled.
    if (e->system_wide) m().messaging_timeout = timeoutInSeconds;
    return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value) {
    count_call("AXUIElementCopyAttributeValue");
    const auto* e = check_as<ElementObj>(element, Kind::Element);
    const auto* name = check_as<StringObj>(attribute, Kind::String);
    if (!e || !name || !value) return kAXErrorIllegalArgument;
    *value = nullptr;
    if (stalls(*e)) return kAXErrorCannotComplete;
    const Object* out = nullptr;
    const AXError code = read(*e, string_text(name), out);
    if (code == kAXErrorSuccess) *value = out;
    return code;
}

AXError AXUIElementCopyMultipleAttributeValues(AXUIElementRef element, CFArrayRef attributes,
                                               AXCopyMultipleAttributeOptions options, CFArrayRef* values) {
    count_call("AXUIElementCopyMultipleAttributeValues");
    const auto* e = check_as<ElementObj>(element, Kind::Element);
    const auto* names = check_as<ArrayObj>(attributes, Kind::Array);
    if (!e || !names || !values) return kAXErrorIllegalArgument;
    *values = nullptr;
    if (stalls(*e)) return kAXErrorCannotComplete;
    if (!trusted()) return kAXErrorAPIDisabled;
    if (!e->system_wide) {
        json* app = app_by_pid(e->pid);
        json* el = app ? resolve(*app, e->path) : nullptr;
        if (!app) return kAXErrorCannotComplete;
        if (!el) return kAXErrorInvalidUIElement;
        if (auto nb = el->find("no_batch"); nb != el->end() && nb->is_boolean() && nb->get<bool>())
            return kAXErrorCannotComplete;
    }
    auto* list = make<ArrayObj>();
    for (const Object* n : names->items) {
        const Object* out = nullptr;
        AXError code = n->kind == Kind::String ? read(*e, string_text(n), out) : kAXErrorIllegalArgument;
        if (code != kAXErrorSuccess) {
            // With the stop-on-error option the first failure ends the request.
            if (options & 1) {
                release(list);
                return code;
            }
            out = error_value(code);
        }
        list->items.push_back(out);  // the array takes the reference
    }
    *values = reinterpret_cast<CFArrayRef>(static_cast<const Object*>(list));
    return kAXErrorSuccess;
}

AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid) {
    count_call("AXUIElementGetPid");
    const auto* e = check_as<ElementObj>(element, Kind::Element);
    if (!e || !pid || e->system_wide) return kAXErrorIllegalArgument;
    if (!trusted()) return kAXErrorAPIDisabled;
    if (!app_by_pid(e->pid)) return kAXErrorInvalidUIElement;
    *pid = e->pid;
    return kAXErrorSuccess;
}

AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value) {
    count_call("AXUIElementSetAttributeValue");
    const auto* e = check_as<ElementObj>(element, Kind::Element);
    const auto* name = check_as<StringObj>(attribute, Kind::String);
    const Object* v = check(value);
    if (!e || !name || !v) return kAXErrorIllegalArgument;
    if (!trusted()) return kAXErrorAPIDisabled;
    if (e->system_wide) return kAXErrorAttributeUnsupported;
    if (stalls(*e)) return kAXErrorCannotComplete;
    json* app = app_by_pid(e->pid);
    if (!app) return kAXErrorCannotComplete;
    json* el = resolve(*app, e->path);
    if (!el) return kAXErrorInvalidUIElement;
    const std::string attr = string_text(name);
    if (!list_has(*el, "settable", attr)) return kAXErrorAttributeUnsupported;

    json stored;
    const auto* ax = v->kind == Kind::AxValue ? static_cast<const AxValueObj*>(v) : nullptr;
    if (attr == "AXValue" && v->kind == Kind::String)
        stored = string_text(v);
    else if (attr == "AXFocused" && v->kind == Kind::Boolean)
        stored = static_cast<const BooleanObj*>(v)->value;
    else if (attr == "AXPosition" && ax && ax->type == kAXValueTypeCGPoint)
        stored = json{{"x", number(ax->a)}, {"y", number(ax->b)}};
    else if (attr == "AXSize" && ax && ax->type == kAXValueTypeCGSize)
        stored = json{{"width", number(ax->a)}, {"height", number(ax->b)}};
    else
        return kAXErrorIllegalArgument;

    json members = {{"attr", attr}, {"value", stored}};
    members.update(element_members(*app, *el, e->path.empty()));
    if (attr == "AXFocused" && stored.get<bool>()) {
        unfocus_others(*app, e->path);
        el = resolve(*app, e->path);
    }
    if (attr == "AXPosition") {
        if (auto p = el->find("AXPosition"); p != el->end() && is_pair(*p, "x", "y"))
            shift_descendants(*el, ax->a - (*p)["x"].get<double>(), ax->b - (*p)["y"].get<double>());
    }
    (*el)[attr] = stored;
    log("ax_set", std::move(members));
    return kAXErrorSuccess;
}

AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action) {
    count_call("AXUIElementPerformAction");
    const auto* e = check_as<ElementObj>(element, Kind::Element);
    const auto* name = check_as<StringObj>(action, Kind::String);
    if (!e || !name) return kAXErrorIllegalArgument;
    if (!trusted()) return kAXErrorAPIDisabled;
    if (e->system_wide) return kAXErrorActionUnsupported;
    if (stalls(*e)) return kAXErrorCannotComplete;
    json* app = app_by_pid(e->pid);
    if (!app) return kAXErrorCannotComplete;
    json* el = resolve(*app, e->path);
    if (!el) return kAXErrorInvalidUIElement;
    const std::string act = string_text(name);
    if (!list_has(*el, "actions", act)) return kAXErrorActionUnsupported;
    json members = {{"action", act}};
    members.update(element_members(*app, *el, e->path.empty()));
    log("ax_action", std::move(members));
    if (act == "AXPress") run_press_effects(*app, *el);
    return kAXErrorSuccess;
}

AXValueRef AXValueCreate(AXValueType theType, const void* valuePtr) {
    count_call("AXValueCreate");
    if (!valuePtr) {
        ++m().counts.bad_arguments;
        return nullptr;
    }
    AxValueObj* v = nullptr;
    if (theType == kAXValueTypeCGPoint) {
        const auto* p = static_cast<const CGPoint*>(valuePtr);
        v = ax_value(theType, p->x, p->y);
    } else if (theType == kAXValueTypeCGSize) {
        const auto* s = static_cast<const CGSize*>(valuePtr);
        v = ax_value(theType, s->width, s->height);
    } else {
        return nullptr;
    }
    return reinterpret_cast<AXValueRef>(static_cast<const Object*>(v));
}

Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr) {
    const auto* v = check_as<AxValueObj>(value, Kind::AxValue);
    if (!v || !valuePtr || v->type != theType) return false;
    if (theType == kAXValueTypeCGPoint) {
        *static_cast<CGPoint*>(valuePtr) = CGPoint{v->a, v->b};
        return true;
    }
    if (theType == kAXValueTypeCGSize) {
        *static_cast<CGSize*>(valuePtr) = CGSize{v->a, v->b};
        return true;
    }
    if (theType == kAXValueTypeAXError) {
        *static_cast<AXError*>(valuePtr) = v->error;
        return true;
    }
    return false;
}

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow) {
    count_call("CGWindowListCopyWindowInfo");
    if (option != kCGWindowListOptionAll || relativeToWindow != kCGNullWindowID) ++m().counts.bad_arguments;
    if (m().desk.contains("no_window_server")) return nullptr;
    return reinterpret_cast<CFArrayRef>(static_cast<const Object*>(window_list()));
}

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
    count_call("CGEventSourceCreate");
    if (stateID != kCGEventSourceStateHIDSystemState) ++m().counts.bad_arguments;
    if (m().desk.value("no_event_source", false)) return nullptr;
    return reinterpret_cast<CGEventSourceRef>(const_cast<Object*>(static_cast<const Object*>(make<SourceObj>())));
}

namespace {
EventObj* new_event(CGEventSourceRef source, const char* kind) {
    if (!check_as<SourceObj>(source, Kind::Source)) return nullptr;
    auto* e = make<EventObj>();
    e->kind_name = kind;
    return e;
}
EventObj* event_of(CGEventRef event) {
    return const_cast<EventObj*>(check_as<EventObj>(event, Kind::Event));
}
CGEventRef as_ref(EventObj* e) { return reinterpret_cast<CGEventRef>(static_cast<Object*>(e)); }
}  // namespace

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton) {
    count_call("CGEventCreateMouseEvent");
    EventObj* e = new_event(source, "mouse");
    if (!e) return nullptr;
    e->type = mouseType;
    e->x = mouseCursorPosition.x;
    e->y = mouseCursorPosition.y;
    e->button = mouseButton;
    return as_ref(e);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown) {
    count_call("CGEventCreateKeyboardEvent");
    EventObj* e = new_event(source, "key");
    if (!e) return nullptr;
    e->code = virtualKey;
    e->down = keyDown;
    return as_ref(e);
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units, uint32_t wheelCount,
                                         int32_t wheel1, ...) {
    count_call("CGEventCreateScrollWheelEvent");
    if (units != kCGScrollEventUnitLine || wheelCount < 1 || wheelCount > 3) ++m().counts.bad_arguments;
    EventObj* e = new_event(source, "scroll");
    if (!e) return nullptr;
    e->wheel1 = wheel1;
    va_list more;
    va_start(more, wheel1);
    if (wheelCount >= 2) e->wheel2 = va_arg(more, int32_t);
    va_end(more);
    return as_ref(e);
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value) {
    if (EventObj* e = event_of(event)) e->fields[field] = value;
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
    count_call("CGEventSetFlags");
    if (EventObj* e = event_of(event)) e->flags = flags;
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString) {
    EventObj* e = event_of(event);
    if (!e) return;
    if (!unicodeString && stringLength > 0) {
        ++m().counts.bad_arguments;
        return;
    }
    e->text = std::u16string(reinterpret_cast<const char16_t*>(unicodeString), stringLength);
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
    count_call("CGEventPost");
    if (tap != kCGHIDEventTap) ++m().counts.bad_arguments;
    EventObj* e = event_of(event);
    if (!e) return;
    log(e->kind_name.c_str(), event_json(*e));
}

}  // extern "C"
