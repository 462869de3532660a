#include "linuxsys/toolkit_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <atspi/atspi-constants.h>

namespace ovrin::linuxsys {

namespace {

// The objects of a read and the one being ruled on.
struct Ruled {
    ObjectMap& read;
    const ObjectRef& ref;
    ObjectInfo& info;
};

// A rule: who answers so, what they answer, and what the binding makes of it.
struct Rule {
    std::string_view who;
    std::string_view answer;
    void (*apply)(Ruled&);
};

// Prefixes of the widget classes whose names stand in for a missing name: GTK's own,
// libadwaita's and Qt's.
constexpr std::array<std::string_view, 3> kClassPrefixes = {"Gtk", "Adw", "Qt"};

}  // namespace

bool is_control(std::uint32_t role) {
    switch (role) {
        case ATSPI_ROLE_PUSH_BUTTON: case ATSPI_ROLE_TOGGLE_BUTTON: case ATSPI_ROLE_PUSH_BUTTON_MENU:
        case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_PAGE_TAB: case ATSPI_ROLE_CHECK_BOX: case ATSPI_ROLE_RADIO_BUTTON:
            return true;
        default:
            return false;
    }
}

namespace {

bool is_label(std::uint32_t role) {
    return role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC || role == ATSPI_ROLE_ACCELERATOR_LABEL;
}

// What a label shows: its text, else its name.
std::string shown_text(const ObjectInfo& info) {
    if (info.text && !info.text->empty()) return *info.text;
    return info.name;
}

// The one text the labels inside a control show, not looking into controls nested in it
// (a menu button holding a button of its own) and no deeper than a control's own
// layout goes; none when they show no text or several different ones.
std::optional<std::string> label_text_inside(const ObjectMap& read, const ObjectInfo& control) {
    std::optional<std::string> found;
    std::vector<std::pair<const ObjectInfo*, int>> todo{{&control, 0}};
    std::size_t visited = 0;
    while (!todo.empty() && ++visited < 64) {
        const auto [at, depth] = todo.back();
        todo.pop_back();
        if (!at->children || depth == kLabelDepth) continue;
        for (const ObjectRef& kid : *at->children) {
            const auto it = read.find(kid);
            if (it == read.end() || it->second.failure) continue;
            const ObjectInfo& k = it->second;
            if (is_control(k.role)) continue;
            if (is_label(k.role)) {
                const std::string text = shown_text(k);
                if (text.empty()) continue;
                if (found && *found != text) return std::nullopt;
                found = text;
            } else {
                todo.emplace_back(&k, depth + 1);
            }
        }
    }
    return found;
}

void trim_padding(Ruled& r) {
    std::string& name = r.info.name;
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t end = name.size();
    while (end > 0 && space(name[end - 1])) --end;
    std::size_t start = 0;
    while (start < end && space(name[start])) ++start;
    if (start > 0 || end < name.size()) name = name.substr(start, end - start);
}

void drop_class_name(Ruled& r) {
    if (is_class_name(r.info.name)) r.info.name.clear();
}

// A field's caption beside it: a label's text that ends in a colon, without it.
std::optional<std::string> caption(const ObjectInfo& info) {
    if (!is_label(info.role)) return std::nullopt;
    std::string text = shown_text(info);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() < 2 || text.back() != ':') return std::nullopt;
    text.pop_back();
    return text;
}

// The fields among the object's children take the caption next to them, the one before
// first.
void name_fields_by_caption(Ruled& r) {
    if (!r.info.children) return;
    const std::vector<ObjectRef>& kids = *r.info.children;
    auto at = [&](std::size_t i) -> ObjectInfo* {
        const auto it = r.read.find(kids[i]);
        return it == r.read.end() || it->second.failure ? nullptr : &it->second;
    };
    for (std::size_t i = 0; i < kids.size(); ++i) {
        ObjectInfo* field = at(i);
        if (!field || !field->name.empty() || !(field->role == ATSPI_ROLE_TEXT || field->role == ATSPI_ROLE_ENTRY))
            continue;
        for (std::size_t j : {i - 1, i + 1}) {
            if (j >= kids.size()) continue;  // i - 1 wraps around at the first child
            const ObjectInfo* beside = at(j);
            if (const auto text = beside ? caption(*beside) : std::nullopt) {
                field->name = *text;
                break;
            }
        }
    }
}

void name_from_own_text(Ruled& r) {
    if (r.info.role == ATSPI_ROLE_ICON && r.info.name.empty() && r.info.text) r.info.name = *r.info.text;
}

// GTK 4.8's name for a button with a label: the label as written (with the underscore
// of its shortcut key, "_Close"), a space, and the label as shown ("Close").
bool said_twice(std::string_view name, std::string_view text) {
    if (name.size() < 2 * text.size() + 1 || !name.ends_with(text) || name[name.size() - text.size() - 1] != ' ')
        return false;
    std::string written(name.substr(0, name.size() - text.size() - 1));
    std::erase(written, '_');
    return written == text;
}

void name_from_label(Ruled& r) {
    if (!is_control(r.info.role)) return;
    const std::string& name = r.info.name;
    if (!name.empty() && name.find(' ') == std::string::npos) return;
    const auto text = label_text_inside(r.read, r.info);
    if (!text) return;
    if (name.empty() || said_twice(name, *text)) r.info.name = *text;
}

// What the compositor or window manager shows as a window is an object right below the
// application. Qt names a top-level widget that is no main window or dialog a "filler"
// (qt6ct's), so nothing would list it as the window it is, move it or place what is in it.
void top_level_is_window(Ruled& r) {
    if (r.info.role != kRoleApplication || !r.info.children) return;
    for (const ObjectRef& kid : *r.info.children)
        if (const auto it = r.read.find(kid);
            it != r.read.end() && !it->second.failure && it->second.role == kRoleFiller)
            it->second.role = ATSPI_ROLE_FRAME;
}

// In the order they apply: names are trimmed and class names dropped before a control
// looks for the text on its label.
constexpr Rule kRules[] = {
    {"GTK 3 (Mousepad's menus)", "a menu item's name is padded with spaces where its shortcut would be (\"Save      \")",
     trim_padding},
    {"GTK 3 and 4, libadwaita, Qt", "an object without a name is named after its widget class (\"GtkButton\")",
     drop_class_name},
    {"GTK 4.8", "a button's text is on a label inside it, and the button is named after it twice (\"9 9\", \"_Close Close\")",
     name_from_label},
    {"GTK 3 (the file chooser)", "a field has no name; the caption beside it says what it is (\"Name:\")",
     name_fields_by_caption},
    {"GTK 3 (PCManFM's folder view)", "an icon has no name; the label under it is its text", name_from_own_text},
    {"Qt 6 (qt6ct: a plain widget as its window)", "the application's top-level object is a filler, not a frame",
     top_level_is_window},
};

}  // namespace

std::int32_t text_request_end(std::int32_t characters) { return std::min(characters, kMaxTextCharacters); }

bool is_class_name(std::string_view name) {
    for (std::string_view prefix : kClassPrefixes) {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        const std::string_view rest = name.substr(prefix.size());
        if (!std::isupper(static_cast<unsigned char>(rest.front()))) continue;
        if (std::ranges::all_of(rest, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            return true;
    }
    return false;
}

void apply_toolkit_rules(ObjectMap& read) {
    for (const Rule& rule : kRules)
        for (auto& [ref, info] : read) {
            if (info.failure) continue;
            Ruled r{read, ref, info};
            rule.apply(r);
        }
}

bool presses_through(const ObjectInfo& info) {
    if (is_control(info.role)) return false;
    const bool placed = info.extents && has_state(info.states, kStateShowing) && info.extents->width > 0 &&
                        info.extents->height > 0 && info.extents->x != std::numeric_limits<std::int32_t>::min();
    return !placed;
}

namespace {

// How much a toolkit draws around the window the compositor knows (its shadow), as the
// frame and its children show it.
struct Decoration {
    std::string_view who;
    std::string_view answer;
    // The offset of the compositor's window within the frame; nothing when the rule does
    // not fit the answer.
    std::optional<ScreenPlace> (*offset)(const Extents& window, const Extents& frame, const std::vector<Extents>& kids);
};

bool placed(const Extents& e) {
    return e.width > 0 && e.height > 0 && e.x != std::numeric_limits<std::int32_t>::min() &&
           e.y != std::numeric_limits<std::int32_t>::min();
}

std::optional<ScreenPlace> shadow_around(const Extents& window, const Extents& frame, const std::vector<Extents>& kids) {
    if (frame.width <= window.width && frame.height <= window.height) return std::nullopt;
    std::optional<ScreenPlace> corner;
    for (const Extents& k : kids) {
        if (!placed(k)) continue;
        if (!corner) corner = ScreenPlace{k.x, k.y};
        corner->x = std::min(corner->x, k.x);
        corner->y = std::min(corner->y, k.y);
    }
    // A shadow lies within the frame.
    if (corner && (corner->x < 0 || corner->y < 0 || corner->x > frame.width || corner->y > frame.height))
        return std::nullopt;
    return corner;
}

// A native Wayland frame is always at 0, 0; one elsewhere is an X11 program's under
// Xwayland, whose places are the X screen's, and the X screen is the compositor's layout:
// they need nothing added (the offset is the window's own origin).
std::optional<ScreenPlace> placed_on_screen(const Extents& window, const Extents& frame, const std::vector<Extents>&) {
    if (frame.x == 0 && frame.y == 0) return std::nullopt;
    return ScreenPlace{window.x, window.y};
}

std::optional<ScreenPlace> frame_is_window(const Extents&, const Extents&, const std::vector<Extents>&) {
    return ScreenPlace{0, 0};
}

// The first that fits applies.
constexpr Decoration kDecorations[] = {
    {"X11 programs under Xwayland",
     "the frame is where the window is on the screen, and so is everything in it (a native frame says 0, 0)",
     placed_on_screen},
    {"GTK 3 on Wayland",
     "the frame includes the client-side shadow (26 px left, 23 px top when floating), so it is larger than the "
     "compositor's window; the top-left of the union of the frame's children is the window's corner",
     shadow_around},
    {"GTK 4.8, Qt 6 on Wayland", "the frame is the compositor's window (its shadow is outside the frame)",
     frame_is_window},
};

}  // namespace

bool shown(StateSet states, bool visible_is_shown) {
    return has_state(states, kStateShowing) || (visible_is_shown && has_state(states, kStateVisible));
}

ScreenPlace screen_place(const Extents& window, const Extents& frame, const std::vector<Extents>& children,
                         std::int32_t x, std::int32_t y) {
    ScreenPlace offset;
    for (const Decoration& d : kDecorations)
        if (auto fits = d.offset(window, frame, children)) {
            offset = *fits;
            break;
        }
    return {window.x + x - offset.x, window.y + y - offset.y};
}

}  // namespace ovrin::linuxsys
