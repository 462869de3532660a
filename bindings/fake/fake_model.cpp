#include <cmath>

#include "fake/fake_desktop.h"

namespace ovrin::sys::fake {

bool Desktop::trusted() const {
    auto it = desk.find("trusted");
    return it == desk.end() || !it->is_boolean() || it->get<bool>();
}

std::string Desktop::frontmost() const { return string_member(desk, "frontmost"); }

json& Desktop::apps() {
    auto it = desk.find("apps");
    if (it != desk.end() && it->is_array()) return *it;
    no_apps_ = json::array();
    return no_apps_;
}

json* Desktop::app_by_pid(std::int32_t pid) {
    for (auto& app : apps())
        if (app.is_object() && integer(app, "pid") == pid) return &app;
    return nullptr;
}

json* Desktop::app_by_name(std::string_view name) {
    for (auto& app : apps())
        if (app.is_object() && string_member(app, "name") == name) return &app;
    const std::string lower = ascii_lower(std::string(name));
    for (auto& app : apps())
        if (app.is_object() && ascii_lower(string_member(app, "name")) == lower) return &app;
    return nullptr;
}

json* Desktop::frontmost_app() {
    const std::string name = frontmost();
    if (name.empty()) return nullptr;
    for (auto& app : apps())
        if (app.is_object() && string_member(app, "name") == name) return &app;
    return nullptr;
}

json& Desktop::root_of(json& app) {
    auto it = app.find("root");
    if (it != app.end() && it->is_object()) return *it;
    no_root_ = json::object();
    return no_root_;
}

// The element a "children" entry stands for: the entry itself, or for a "same_as"
// entry the element of the app with that identifier.
json* Desktop::entry_target(json& app, json& entry) {
    if (!entry.is_object()) return nullptr;
    auto same = entry.find("same_as");
    if (same == entry.end()) return &entry;
    if (!same->is_string()) return nullptr;
    return find_by_identifier(app, same->get<std::string>());
}

json* Desktop::child_at(json& app, json& el, std::size_t i) {
    auto it = el.find("children");
    if (it == el.end() || !it->is_array() || i >= it->size()) return nullptr;
    return entry_target(app, (*it)[i]);
}

json* Desktop::resolve(json& app, const std::vector<std::size_t>& path) {
    json* el = &root_of(app);
    for (std::size_t i : path)
        if (!(el = child_at(app, *el, i))) return nullptr;
    return el;
}

// The element's JSON object, or null when it no longer exists. Steps only over the
// ancestors not yet found in this generation of the desktop.
json* Desktop::locate(const FakeElement& fe) {
    if (fe.generation == generation) return fe.at;
    std::vector<const FakeElement*> unknown;
    const FakeElement* known = &fe;
    for (; known && known->generation != generation; known = known->parent.get()) unknown.push_back(known);
    json* app = app_by_pid(fe.pid);
    json* at = known ? known->at : nullptr;
    for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
        const FakeElement* e = *it;
        if (!app)
            at = nullptr;
        else if (e->is_root())
            at = &root_of(*app);
        else if (at)
            at = child_at(*app, *at, e->index);
        e->at = at;
        e->generation = generation;
    }
    return fe.at;
}

std::optional<std::vector<std::size_t>> Desktop::focused_path(json& app) {
    std::vector<std::size_t> path, found;
    bool any = walk(root_of(app), path, true, now_ms(), [&](json& el, const std::vector<std::size_t>& p) {
        auto it = el.find("AXFocused");
        if (it == el.end() || !it->is_boolean() || !it->get<bool>()) return false;
        found = p;
        return true;
    });
    return any ? std::optional(found) : std::nullopt;
}

json* Desktop::find_by_identifier(json& app, const std::string& id) {
    json* hit = nullptr;
    std::vector<std::size_t> path;
    walk(root_of(app), path, false, 0, [&](json& el, const std::vector<std::size_t>&) {
        if (string_member(el, "AXIdentifier") != id) return false;
        hit = &el;
        return true;
    });
    return hit;
}

static std::string label(const json& el) {
    for (const char* a : {"AXIdentifier", "AXTitle", "AXDescription", "AXRole"}) {
        std::string s = string_member(el, a);
        if (!s.empty()) return s;
    }
    return {};
}

json Desktop::element_members(const json& app, const json& el, bool root) {
    json m = json::object();
    if (auto pid = integer(app, "pid")) m["pid"] = *pid;
    std::string l = label(el);
    if (l.empty() && root) l = string_member(app, "name");
    if (!l.empty()) m["element"] = l;
    return m;
}

std::vector<Element> Desktop::children_of(json& app, const std::shared_ptr<const FakeElement>& parent,
                                          json& el, bool windows_only) {
    std::vector<Element> out;
    auto it = el.find("children");
    if (it == el.end() || !it->is_array()) return out;
    const auto now = now_ms();
    for (std::size_t i = 0; i < it->size(); ++i) {
        json* c = entry_target(app, (*it)[i]);
        if (!c || is_hidden(*c, now)) continue;
        if (windows_only && string_member(*c, "AXRole") != "AXWindow") continue;
        auto child = child_element(parent, i);
        child->at = c;
        child->generation = generation;
        out.push_back(std::move(child));
    }
    return out;
}

AxResult<Value> Desktop::read_system_wide(std::string_view attr) {
    if (attr == "AXRole") return std::string("AXSystemWide");
    if (attr == "AXFocusedUIElement" || attr == "AXFocusedApplication") {
        json* app = frontmost_app();
        auto pid = app ? integer(*app, "pid") : std::nullopt;
        if (!pid) return std::unexpected(kAxNoValue);
        // An element-valued attribute is a list holding that one element.
        if (attr == "AXFocusedApplication")
            return std::vector<Element>{make_element(static_cast<std::int32_t>(*pid), {})};
        auto path = focused_path(*app);
        if (!path) return std::unexpected(kAxNoValue);
        return std::vector<Element>{make_element(static_cast<std::int32_t>(*pid), *path)};
    }
    return std::unexpected(kAxAttributeUnsupported);
}

AxResult<Value> Desktop::read(const std::shared_ptr<const FakeElement>& element, std::string_view attr) {
    const FakeElement& fe = *element;
    if (!trusted()) return std::unexpected(kAxApiDisabled);
    if (fe.system_wide) return read_system_wide(attr);
    json* app = app_by_pid(fe.pid);
    if (!app) return std::unexpected(kAxCannotComplete);
    json* el = locate(fe);
    if (!el) return std::unexpected(kAxInvalidElement);
    const bool root = fe.is_root();
    const std::string key(attr);
    if (root) {
        if (attr == "AXFrontmost") return !frontmost().empty() && string_member(*app, "name") == frontmost();
        if (attr == "AXWindows") return children_of(*app, element, *el, true);
        if (attr == "AXFocusedUIElement") {
            auto path = focused_path(*app);
            if (!path) return std::unexpected(kAxNoValue);
            return std::vector<Element>{make_element(fe.pid, *path)};
        }
    }
    if (attr == "AXChildren" && !el->contains(key)) return children_of(*app, element, *el, false);
    if (attr.starts_with("AX")) {
        auto it = el->find(key);
        if (it != el->end()) return json_to_value(*it);
    }
    if (root && attr == "AXRole") return std::string("AXApplication");
    if (root && attr == "AXTitle" && app->contains("name")) return json_to_value((*app)["name"]);
    return std::unexpected(kAxAttributeUnsupported);
}

// ---- changes ----
// Adding or removing a member of an object may move its other members, so after a
// change elements are found again by their path rather than kept by pointer.

void Desktop::unfocus_others(json& app, const std::vector<std::size_t>& keep) {
    std::vector<std::size_t> path;
    walk(root_of(app), path, false, 0, [&](json& el, const std::vector<std::size_t>& p) {
        auto it = el.find("AXFocused");
        // Paths are compared only for focused elements: comparing every one would
        // cost the depth of the tree per element.
        if (it != el.end() && it->is_boolean() && it->get<bool>() && p != keep) {
            *it = false;
            el.erase(kSelectedAll);
        }
        return false;
    });
}

// A moved window carries its contents along, so hit-testing keeps working.
static void shift_descendants(json& el, double dx, double dy) {
    std::vector<std::size_t> path;
    Desktop::walk(el, path, false, 0, [&](json& c, const std::vector<std::size_t>& p) {
        if (p.empty()) return false;  // the element itself moves by its caller
        if (auto at = point_of(c, "AXPosition"))
            c["AXPosition"] = json{{"x", number(at->x + dx)}, {"y", number(at->y + dy)}};
        return false;
    });
}

AxResult<void> Desktop::set(const FakeElement& fe, std::string_view attr, const Value& v) {
    if (!trusted()) return std::unexpected(kAxApiDisabled);
    if (fe.system_wide) return std::unexpected(kAxAttributeUnsupported);
    json* app = app_by_pid(fe.pid);
    if (!app) return std::unexpected(kAxCannotComplete);
    const std::vector<std::size_t> at = fe.path();
    json* el = resolve(*app, at);
    if (!el) return std::unexpected(kAxInvalidElement);
    if (!list_contains(*el, "settable", attr)) return std::unexpected(kAxAttributeUnsupported);
    auto j = value_to_json(v);
    if (!j) return std::unexpected(kAxIllegalArgument);
    const bool kind_ok = attr == "AXValue"      ? j->is_string()
                         : attr == "AXFocused"  ? j->is_boolean()
                         : attr == "AXPosition" ? std::holds_alternative<Point>(v)
                         : attr == "AXSize"     ? std::holds_alternative<Size>(v)
                                                : true;
    if (!kind_ok) return std::unexpected(kAxIllegalArgument);

    const std::string key(attr);
    json members = {{"attr", key}, {"value", *j}};
    members.update(element_members(*app, *el, fe.is_root()));
    if (attr == "AXValue") {
        const std::string policy = string_member(*el, "value_policy");
        if (policy == "upper")
            (*el)[key] = to_upper_utf8(j->get<std::string>());
        else if (policy != "ignore")
            (*el)[key] = *j;
        el->erase(kSelectedAll);
    } else if (attr == "AXFocused") {
        if (j->get<bool>()) unfocus_others(*app, at);
        el = resolve(*app, at);
        (*el)[key] = *j;
        if (!j->get<bool>()) el->erase(kSelectedAll);
    } else if ((attr == "AXPosition" || attr == "AXSize") && string_member(*el, "value_policy") == "ignore") {
        // A window manager that says yes and leaves the window as it was.
    } else if (attr == "AXPosition") {
        const Point to = std::get<Point>(v);
        if (auto from = point_of(*el, "AXPosition")) shift_descendants(*el, to.x - from->x, to.y - from->y);
        (*el)[key] = *j;
    } else {
        (*el)[key] = *j;
    }
    if (!save()) return std::unexpected(kAxCannotComplete);
    log("ax_set", std::move(members));
    return {};
}

bool Desktop::press(json& app, const json& el) {
    auto it = el.find("on_press");
    if (it == el.end() || !it->is_array()) return false;
    const json effects = *it;  // the effects may move `el` by growing its ancestors
    bool changed = false;
    for (const auto& effect : effects) {
        if (!effect.is_object()) continue;
        for (std::string_view op : {"set", "append"}) {
            auto e = effect.find(op);
            if (e == effect.end() || !e->is_object()) continue;
            const std::string id = string_member(*e, "id"), attr = string_member(*e, "attr");
            auto v = e->find("value");
            if (id.empty() || attr.empty() || v == e->end()) continue;
            json* target = find_by_identifier(app, id);
            if (!target) continue;
            if (op == "set") {
                (*target)[attr] = *v;
            } else {
                json& cur = (*target)[attr];
                std::string text = cur.is_string() ? cur.get<std::string>() : cur.is_null() ? "" : as_text(cur);
                cur = text + (v->is_string() ? v->get<std::string>() : as_text(*v));
            }
            changed = true;
        }
    }
    return changed;
}

AxResult<void> Desktop::perform(const FakeElement& fe, std::string_view action) {
    if (!trusted()) return std::unexpected(kAxApiDisabled);
    if (fe.system_wide) return std::unexpected(kAxActionUnsupported);
    json* app = app_by_pid(fe.pid);
    if (!app) return std::unexpected(kAxCannotComplete);
    json* el = resolve(*app, fe.path());
    if (!el) return std::unexpected(kAxInvalidElement);
    if (!list_contains(*el, "actions", action)) return std::unexpected(kAxActionUnsupported);
    json members = {{"action", std::string(action)}};
    members.update(element_members(*app, *el, fe.is_root()));
    log("ax_action", std::move(members));
    if (action == "AXPress" && press(*app, *el) && !save()) return std::unexpected(kAxCannotComplete);
    return {};
}


std::vector<WindowDescription> Desktop::windows() {
    std::vector<WindowDescription> out;
    auto given = desk.find("window_list");
    if (given != desk.end()) {
        if (!given->is_array()) return out;
        for (const auto& w : *given) {
            WindowDescription d;
            if (w.is_object()) {
                d.pid = integer(w, "pid");
                if (auto o = w.find("owner"); o != w.end() && o->is_string()) d.owner = bounded_text(*o);
                if (auto o = w.find("other_names"); o != w.end() && o->is_array())
                    for (const auto& other : *o)
                        if (other.is_string()) d.other_names.push_back(bounded_text(other));
                d.number = integer(w, "number");
                if (auto v = w.find("width"); v != w.end() && v->is_number()) d.width = v->get<double>();
                if (auto v = w.find("height"); v != w.end() && v->is_number()) d.height = v->get<double>();
            }
            out.push_back(std::move(d));
        }
        return out;
    }
    const auto now = now_ms();
    for (auto& app : apps()) {
        if (!app.is_object()) continue;
        WindowDescription d;
        d.pid = integer(app, "pid");
        if (auto n = app.find("name"); n != app.end() && n->is_string()) d.owner = bounded_text(*n);
        if (d.pid) d.number = *d.pid * 10;
        if (auto kids = root_of(app).find("children"); kids != root_of(app).end() && kids->is_array()) {
            for (const auto& c : *kids) {
                if (!c.is_object() || is_hidden(c, now) || string_member(c, "AXRole") != "AXWindow") continue;
                if (auto s = size_of(c)) {
                    d.width = s->width;
                    d.height = s->height;
                }
                break;
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace ovrin::sys::fake
