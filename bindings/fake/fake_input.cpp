#include <algorithm>
#include <array>
#include <cmath>

#include "core/utf8.h"
#include "fake/fake_desktop.h"
#include "native/input.h"

namespace ovrin::sys::fake {

namespace {

// The key codes the simulated editing understands, by the names the key language gives
// them.
std::uint16_t key(std::string_view name) { return input::key_code(name).value_or(0xFFFF); }

// Keys that move the caret, and so end a "select all".
constexpr std::array<std::string_view, 6> kCaretKeys = {"home", "end", "left", "right", "down", "up"};

bool click(Desktop& d, double x, double y) {
    json* app = d.frontmost_app();
    if (!app) return true;
    std::vector<std::size_t> path;
    // The deepest element whose frame holds the point; among equals the later one,
    // which is drawn on top. Its path is copied once it is known, not at every
    // deeper candidate (in a deep tree that would grow with the square of the depth).
    const json* hit_el = nullptr;
    std::size_t hit_depth = 0;
    const auto now = now_ms();
    Desktop::walk(d.root_of(*app), path, true, now, [&](json& el, const std::vector<std::size_t>& p) {
        auto pos = point_of(el, "AXPosition");
        auto size = size_of(el);
        if (pos && size && x >= pos->x && x < pos->x + size->width && y >= pos->y &&
            y < pos->y + size->height && (!hit_el || p.size() >= hit_depth)) {
            hit_el = &el;
            hit_depth = p.size();
        }
        return false;
    });
    if (!hit_el) return true;
    std::optional<std::vector<std::size_t>> hit;
    Desktop::walk(d.root_of(*app), path, true, now, [&](json& el, const std::vector<std::size_t>& p) {
        if (&el != hit_el) return false;
        hit = p;
        return true;
    });
    if (!hit) return true;
    bool changed = false;
    if (list_contains(*d.resolve(*app, *hit), "settable", "AXFocused")) {
        d.unfocus_others(*app, *hit);
        json* el = d.resolve(*app, *hit);
        (*el)["AXFocused"] = true;
        el->erase(kSelectedAll);  // clicking into text places the caret
        changed = true;
    }
    changed |= d.press(*app, *d.resolve(*app, *hit));
    return !changed || d.save();
}

}  // namespace

bool post_mouse(Desktop& d, const MouseEvent& e) {
    json m = {{"type", e.type}, {"x", number(e.x)}, {"y", number(e.y)}, {"button", e.button}};
    if (e.click_state) m["click_state"] = *e.click_state;
    if (e.target_pid) m["target_pid"] = *e.target_pid;
    d.log("mouse", std::move(m));
    if (e.type == kLeftDown) {
        d.pending_down = Point{e.x, e.y};
    } else if (e.type == kLeftUp) {
        auto down = d.pending_down;
        d.pending_down.reset();
        // A release far from the press is the end of a drag, not a click.
        if (down && std::fabs(down->x - e.x) <= 2 && std::fabs(down->y - e.y) <= 2) return click(d, e.x, e.y);
    }
    return true;
}

bool post_key(Desktop& d, const KeyEvent& e) {
    json m = {{"code", e.code}, {"down", e.down}, {"flags", e.flags}};
    if (e.text) m["text"] = utf16_to_utf8(*e.text);
    if (e.target_pid) m["target_pid"] = *e.target_pid;
    d.log("key", std::move(m));
    if (!e.down) return true;
    json* app = d.frontmost_app();
    if (!app) return true;
    auto path = d.focused_path(*app);
    if (!path) return true;
    json& el = *d.resolve(*app, *path);
    auto sel = el.find(kSelectedAll);
    const bool selected = sel != el.end() && sel->is_boolean() && sel->get<bool>();
    auto val = el.find("AXValue");
    std::string value = val != el.end() && val->is_string() ? val->get<std::string>() : std::string();

    if (e.code == key("a") && (e.flags & input::kFlagCommand)) {
        el[kSelectedAll] = true;
        return d.save();
    }
    if (e.code == key("delete")) {
        if (!selected && value.empty()) return true;
        if (selected)
            value.clear();
        else
            pop_character(value);
        el["AXValue"] = value;
        el.erase(kSelectedAll);
        return d.save();
    }
    const bool caret_move = std::ranges::any_of(kCaretKeys, [&](std::string_view k) { return e.code == key(k); });
    if (caret_move) {
        if (selected) {
            el.erase(kSelectedAll);
            return d.save();
        }
        return true;
    }
    if (e.text && !e.text->empty() && !(e.flags & (input::kFlagCommand | input::kFlagControl))) {
        const std::string text = utf16_to_utf8(*e.text);
        el["AXValue"] = selected ? text : value + text;
        el.erase(kSelectedAll);
        return d.save();
    }
    return true;
}

void post_scroll(Desktop& d, const ScrollEvent& e) {
    json m = {{"wheel1", e.wheel1}, {"wheel2", e.wheel2}};
    if (!e.fields.empty()) {
        json fields = json::object();
        for (auto [k, v] : e.fields) fields[std::to_string(k)] = v;
        m["fields"] = std::move(fields);
    }
    if (e.target_pid) m["target_pid"] = *e.target_pid;
    d.log("scroll", std::move(m));
}

}  // namespace ovrin::sys::fake
