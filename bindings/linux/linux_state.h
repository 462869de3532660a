// The state behind LinuxSystem, shared by the files that implement it: the element
// kinds, the AT-SPI snapshot and the X11 desktop. linux_system.cpp answers for elements,
// attributes and actions; linux_services.cpp for the window list, input and the desktop
// services. Private to the Linux binding.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "linuxsys/atspi_client.h"
#include "linuxsys/atspi_roles.h"
#include "linuxsys/linux_system.h"
#include "linuxsys/toolkit_rules.h"
#include "linuxsys/display_desktop.h"

namespace ovrin::linuxsys {

using sys::AxResult;
using sys::Element;
using sys::Value;
using Clock = std::chrono::steady_clock;

// A LinuxSystem element: the system-wide element, an AT-SPI object, or the application
// element of a process that has none on the accessibility bus (it answers every read
// with a failure, as an application that is gone would).
struct LinuxElement final : sys::ElementObject {
    enum class Kind { SystemWide, Object, MissingApp };
    Kind kind = Kind::Object;
    ObjectRef ref;
    std::int32_t pid = 0;
};

inline const LinuxElement* as_linux(const Element& e) { return dynamic_cast<const LinuxElement*>(e.get()); }

inline Element make_object(ObjectRef ref) {
    auto e = std::make_shared<LinuxElement>();
    e->ref = std::move(ref);
    return e;
}

// Preferred action names for a press, best first: GTK buttons offer "click", toggles
// "toggle" (and "click"), menu items "click", combo boxes "press", links "jump"; Qt
// names them with a capital ("Press", "Toggle"), so names are compared lower-cased.
inline constexpr std::array<std::string_view, 5> kPressActions = {"click", "press", "activate", "toggle", "jump"};

// Why a program with windows shows no tree, and what turns its toolkit's accessibility
// on: the toolkit is told by the libraries the process has mapped.
std::string off_the_bus_reason(std::int32_t pid);

struct LinuxSystem::State {
    LinuxOptions options;
    std::mutex m;
    std::optional<AtspiClient> client;
    std::string client_error;
    // The display's desktop (X11 or Wayland), or why there is none.
    std::unique_ptr<DisplayDesktop> desk;
    std::string desk_error;

    // What reads found, by object. An entry stands for the object as it is now while
    // its application's last check (below) is of the current round and fresh; a check
    // keeps the entries only when the application's change events vouch for them.
    struct Cached {
        ObjectInfo info;
        enum class Standing {
            current,  // as the object is now
            look,     // a change event came while it was read: good for the look that read it
            stale,    // to be read again; its children still tell what is below it
        };
        Standing standing = Standing::current;
        Clock::time_point read_at;
    };
    std::unordered_map<ObjectRef, Cached, ObjectRefHash> cache;
    // Who lists each object read as a child: the way up to its window, where places are
    // the window's own (see on_screen).
    std::unordered_map<ObjectRef, ObjectRef, ObjectRefHash> parents;
    std::vector<RegisteredApp> apps;
    std::optional<Clock::time_point> apps_read_at;

    // A round ends at every action, input event and service that may change what
    // applications show, and whenever a long-lived caller starts a new request.
    std::uint64_t round = 1;
    struct Checked {
        std::uint64_t round = 0;
        Clock::time_point at;
        bool vouched = false;            // its change events keep its entries (see check)
        WindowPlaces windows;       // the places of its windows then, popups included
    };
    std::unordered_map<std::string, Checked> checked;  // by bus name
    // Whether change events are received (see LinuxSystem::forget_reads); empty until
    // they were first asked for.
    std::optional<bool> watching;

    // The desktop, or why the desktop's calls cannot be made (unavailable).
    sys::ServiceResult<DisplayDesktop*> desktop() {
        if (!desk) return std::unexpected(sys::ServiceFailure{true, desk_error});
        return desk.get();
    }

    bool fresh(Clock::time_point t) const { return Clock::now() - t <= options.freshness; }

    std::string not_answering_reason() const {
        return fmt::format("not answering: it did not answer the accessibility bus within {} s, so its elements "
                           "cannot be read now; it is asked again at the next command",
                           format_number(std::chrono::duration<double>(options.call_timeout).count()));
    }

    // After anything that may change what applications show.
    void invalidate() {
        ++round;
        apps_read_at.reset();
    }

    // What was read of an application while it did not answer is no more than that it
    // did not: it goes, and the application is asked again.
    void next_command() {
        if (!client) return;
        for (const std::string& bus : client->forgive_unanswered()) {
            forget_application(bus);
            checked.erase(bus);
        }
    }

    // Nothing kept from earlier commands answers from here on: what comes next is read
    // as a fresh process would read it. Without change events nothing outlives a command.
    void read_afresh() {
        if (!watching.value_or(false)) return;
        cache.clear();
        invalidate();
    }

    void forget_application(const std::string& bus) {
        std::erase_if(cache, [&](const auto& entry) { return entry.first.bus == bus; });
    }

    // The object and every object below it that the cache knows; none when the object
    // is not in it (what is below it cannot be told).
    std::vector<ObjectRef> cached_subtree(const ObjectRef& top) {
        if (!cache.contains(top)) return {};
        std::vector<ObjectRef> out{top};
        std::unordered_set<ObjectRef, ObjectRefHash> seen{top};
        for (std::size_t i = 0; i < out.size(); ++i) {
            auto it = cache.find(out[i]);
            if (it == cache.end() || !it->second.info.children) continue;
            for (const ObjectRef& kid : *it->second.info.children)
                if (seen.insert(kid).second) out.push_back(kid);
        }
        return out;
    }

    // Applies the change events that have arrived. What they name is read again at the
    // next look; what `just_read` holds of it is good for the current look only (the
    // event may have come after its answer).
    void take_changes(const ObjectMap* just_read = nullptr) {
        if (!watching.value_or(false)) return;
        using Standing = Cached::Standing;
        auto mark = [&](const ObjectRef& ref) {
            auto it = cache.find(ref);
            if (it == cache.end()) return;
            it->second.standing = just_read && just_read->contains(ref) ? Standing::look : Standing::stale;
        };
        // A burst names the same objects again and again: each is marked once, and
        // an application changed as a whole is marked in one pass.
        bool all = false;
        std::unordered_set<std::string> whole;
        std::unordered_set<ObjectRef, ObjectRefHash> objects, subtrees;
        for (Change& c : client->take_changes(all)) {
            if (c.scope == Change::Scope::application) {
                whole.insert(std::move(c.bus));
                continue;
            }
            ObjectRef ref{std::move(c.bus), std::move(c.path)};
            (c.scope == Change::Scope::object ? objects : subtrees).insert(std::move(ref));
        }
        for (const ObjectRef& top : subtrees) {
            if (whole.contains(top.bus)) continue;
            const std::vector<ObjectRef> touched = cached_subtree(top);
            // Below an object the cache does not hold may be objects it does.
            if (touched.empty()) whole.insert(top.bus);
            for (const ObjectRef& r : touched) mark(r);
        }
        // A change of an object's own that the cache does not hold changes nothing kept.
        for (const ObjectRef& ref : objects) mark(ref);
        if (!whole.empty())
            for (auto& [r, entry] : cache)
                if (whole.contains(r.bus)) mark(r);
        if (all)
            for (auto& [r, entry] : cache) mark(r);
    }

    // Brings the application's entries up to now at its first look in a round. They
    // are kept only when its toolkit is one that sends an event for every change, it
    // answered a request through its main loop (so every event it sent before has
    // arrived, and is applied), its windows are where they were (moving a window moves
    // every object on screen without an event) and it shows no popup; such an
    // application is checked again whenever its last check is older than `freshness`.
    // Any other application's entries are dropped, and within the round each serves for
    // `freshness` after it was read, as a new process's would. True when its events
    // vouch for its entries.
    bool check(const std::string& bus) {
        Checked& c = checked[bus];
        if (c.round == round && (!c.vouched || fresh(c.at))) return c.vouched;
        const auto now = Clock::now();
        WindowPlaces windows;
        const bool vouched = watching.value_or(false) && client->announces_changes(bus);
        if (vouched && desk)
            if (auto pid = client->pid_of(bus)) windows = desk->places_of(*pid);
        const bool any = std::ranges::any_of(cache, [&](const auto& entry) { return entry.first.bus == bus; });
        // Nothing kept needs no answer: a read after this one is answered after every
        // event sent before it.
        // A program showing a popup is read afresh: GTK scrolls a long menu by its arrows
        // without a word, and a popup is where such changes happen.
        bool keep = any && vouched && windows.popups.empty() && windows == c.windows && client->sync(bus);
        take_changes();
        if (keep) {
            std::size_t stale = 0, current = 0;
            for (auto& [r, entry] : cache) {
                if (r.bus != bus) continue;
                if (entry.standing == Cached::Standing::look) entry.standing = Cached::Standing::stale;
                ++(entry.standing == Cached::Standing::stale ? stale : current);
            }
            // Objects an application dropped stay marked until something reads them
            // again, which may be never: once they are most of what is kept, the
            // application is read afresh rather than kept growing.
            keep = stale <= current;
        }
        if (!keep) forget_application(bus);
        c = Checked{round, now, vouched, std::move(windows)};
        return vouched;
    }

    const ObjectInfo* snapshot(const ObjectRef& ref) {
        const bool vouched = check(ref.bus);
        auto it = cache.find(ref);
        if (it == cache.end() || it->second.standing == Cached::Standing::stale) return nullptr;
        if (!vouched && !fresh(it->second.read_at)) return nullptr;
        return &it->second.info;
    }

    void remember(ObjectMap read) {
        const auto now = Clock::now();
        for (auto& [r, info] : read) {
            // Bounded with the cache it describes: gone once it is much larger.
            if (info.children && parents.size() < 4 * cache.size() + 100000)
                for (const ObjectRef& kid : *info.children) parents.insert_or_assign(kid, r);
            cache.insert_or_assign(r, Cached{std::move(info), Cached::Standing::current, now});
        }
        if (parents.size() >= 4 * cache.size() + 100000) parents.clear();
        take_changes(&read);
    }

    // What a search reads of the application it searches (LinuxSystem::search_begins):
    // it answers the search's reads until the search ends, and nothing else's.
    std::optional<AtspiClient::SearchRead> searched;

    // The object as the search read it, when that answers `attr` (every attribute when
    // none is named): an object it did not read in full answers for its role and
    // children, and its place when it read that. Anything else is read as ever (lookup).
    const ObjectInfo* searched_object(const ObjectRef& ref, std::optional<std::string_view> attr) {
        if (!searched) return nullptr;
        const auto it = searched->objects.find(ref);
        if (it == searched->objects.end()) return nullptr;
        if (searched->detailed.contains(ref) || attr == "AXRole" || attr == "AXChildren") return &it->second;
        if (searched->placed.contains(ref) && (attr == "AXPosition" || attr == "AXSize")) return &it->second;
        return nullptr;
    }

    // The object's snapshot, reading its subtree first when it has none that is fresh.
    const ObjectInfo* lookup(const ObjectRef& ref) {
        if (!client) return nullptr;
        if (const ObjectInfo* known = snapshot(ref)) return known;
        remember(client->read_subtree(ref));
        auto it = cache.find(ref);
        return it == cache.end() ? nullptr : &it->second.info;
    }

    const std::vector<RegisteredApp>& registered_apps() {
        if (client && (!apps_read_at || !fresh(*apps_read_at))) {
            auto listed = client->applications();
            apps = listed ? std::move(*listed) : std::vector<RegisteredApp>{};
            apps_read_at = Clock::now();
        }
        return apps;
    }

    std::optional<ObjectRef> app_root(std::int32_t pid) {
        for (const RegisteredApp& app : registered_apps())
            if (app.pid == pid) return app.root;
        // Not listed a moment ago: it may have just registered.
        if (apps_read_at && Clock::now() - *apps_read_at > std::chrono::milliseconds(20)) {
            apps_read_at.reset();
            for (const RegisteredApp& app : registered_apps())
                if (app.pid == pid) return app.root;
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> active_pid() {
        if (desk) {
            if (auto w = desk->active_window()) return w->pid;
            return std::nullopt;
        }
        // Without the window manager's word, the application with an active window.
        for (const RegisteredApp& app : registered_apps()) {
            const ObjectInfo* root = lookup(app.root);
            if (!root || root->failure || !root->children) continue;
            const std::vector<ObjectRef> windows = *root->children;  // reads below may refresh the root
            for (const ObjectRef& kid : windows) {
                const ObjectInfo* w = lookup(kid);
                if (w && !w->failure && has_state(w->states, kStateActive)) return app.pid;
            }
        }
        return std::nullopt;
    }

    bool frontmost(const ObjectRef& app_root_ref) {
        auto pid = client->pid_of(app_root_ref.bus);
        if (!pid) return false;
        return active_pid() == std::optional<std::int64_t>(*pid);
    }

    // The first focused object under `ref`, node before children, each object looked at
    // once however many parents list it (an application's objects may be shared, or
    // make a cycle).
    std::optional<ObjectRef> focused_under(const ObjectRef& ref) {
        std::unordered_set<ObjectRef, ObjectRefHash> seen{ref};
        std::vector<ObjectRef> stack{ref};
        while (!stack.empty()) {
            const ObjectRef at = std::move(stack.back());
            stack.pop_back();
            const ObjectInfo* info = lookup(at);
            if (!info || info->failure) continue;
            if (has_state(info->states, kStateFocused) && info->role != kRoleApplication) return at;
            if (!info->children) continue;
            const std::vector<ObjectRef>& kids = *info->children;
            for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid)
                if (seen.insert(*kid).second) stack.push_back(*kid);
        }
        return std::nullopt;
    }

    AxResult<Value> focused_element() {
        if (!client) return std::unexpected(sys::kAxApiDisabled);
        std::vector<std::int64_t> order;
        if (auto pid = active_pid()) order.push_back(*pid);
        for (const RegisteredApp& app : registered_apps())
            if (std::ranges::find(order, app.pid) == order.end()) order.push_back(app.pid);
        for (std::int64_t pid : order) {
            auto root = app_root(static_cast<std::int32_t>(pid));
            if (!root) continue;
            if (auto found = focused_under(*root)) return Value{std::vector<Element>{make_object(*found)}};
        }
        return std::unexpected(sys::kAxNoValue);
    }

    AxResult<Value> read_object(const ObjectRef& ref, std::string_view attr) {
        if (!client) return std::unexpected(sys::kAxApiDisabled);
        // Answered from the window manager and the bus name alone: listing applications
        // must not read each one's whole tree (thousands of requests for a browser).
        if (attr == "AXFrontmost") {
            if (ref.path != kRootPath) return std::unexpected(sys::kAxAttributeUnsupported);
            return Value{frontmost(ref)};
        }
        const ObjectInfo* info = searched_object(ref, attr);
        if (!info) info = lookup(ref);
        if (!info) return std::unexpected(sys::kAxInvalidElement);
        if (info->failure) {
            // An application that did not answer in time is still shown, as the
            // application node alone, with a description that says why.
            if (ref.path == kRootPath && client->unresponsive(ref.bus)) {
                if (attr == "AXRole") return Value{std::string("AXApplication")};
                if (attr == "AXHelp") return Value{not_answering_reason()};
                if (attr == "AXTitle")
                    for (const RegisteredApp& app : apps)
                        if (app.root == ref && !app.name.empty()) return Value{app.name};
            }
            return std::unexpected(*info->failure);
        }
        auto text = [](const std::string& s) -> AxResult<Value> {
            if (s.empty()) return std::unexpected(sys::kAxNoValue);
            return Value{s};
        };
        if (attr == "AXRole") return Value{std::string(ax_role_text(info->role, info->states))};
        if (attr == "AXRoleDescription") return Value{std::string(atspi_role_name(info->role))};
        if (attr == "AXTitle") {
            // Windows whose title lives in a header bar have no accessible name; the
            // window manager knows their title.
            if (info->name.empty() && is_window_role(info->role))
                if (auto w = window_of(ref, *info); w && !w->title.empty()) return Value{w->title};
            return text(info->name);
        }
        if (attr == "AXDescription") return text(info->description);
        if (attr == "AXIdentifier") return text(info->accessible_id);
        if (attr == "AXValue") {
            if (info->text) return Value{*info->text};
            if (info->value) return Value{*info->value};
            if (is_checkable_role(info->role))
                return Value{has_state(info->states, kStateChecked) || has_state(info->states, kStatePressed) ? 1.0 : 0.0};
            return std::unexpected(sys::kAxNoValue);
        }
        if (attr == "AXPosition" || attr == "AXSize") {
            // Objects that are not showing have no place on screen (GTK gives them a
            // corner at the most negative coordinates).
            if (!info->extents || !shown(info->states, desk && desk->places_window_relative()) || info->extents->width < 0 ||
                info->extents->height < 0 || info->extents->x == std::numeric_limits<std::int32_t>::min() ||
                info->extents->y == std::numeric_limits<std::int32_t>::min())
                return std::unexpected(sys::kAxNoValue);
            if (desk && desk->places_window_relative()) {
                const auto place = on_screen(ref, *info->extents);
                if (!place) return std::unexpected(sys::kAxNoValue);
                if (attr == "AXPosition") return Value{Point{double(place->x), double(place->y)}};
                return Value{Size{double(place->width), double(place->height)}};
            }
            if (attr == "AXPosition") return Value{Point{double(info->extents->x), double(info->extents->y)}};
            return Value{Size{double(info->extents->width), double(info->extents->height)}};
        }
        // An application as a whole is neither focused nor enabled; it carries no such states.
        if ((attr == "AXFocused" || attr == "AXEnabled") && info->role == kRoleApplication)
            return std::unexpected(sys::kAxAttributeUnsupported);
        if (attr == "AXFocused") return Value{has_state(info->states, kStateFocused)};
        if (attr == "AXEnabled") return Value{has_state(info->states, kStateEnabled)};
        if (attr == "AXChildren") {
            std::vector<Element> kids;
            if (info->children) {
                kids.reserve(info->children->size());
                for (const ObjectRef& kid : *info->children) kids.push_back(make_object(kid));
            }
            return Value{std::move(kids)};
        }
        return std::unexpected(sys::kAxAttributeUnsupported);
    }

    AxResult<Value> read(const Element& e, std::string_view attr) {
        const LinuxElement* le = as_linux(e);
        if (!le) return std::unexpected(sys::kAxInvalidElement);
        switch (le->kind) {
            case LinuxElement::Kind::MissingApp:
                // A program off the bus can still own the front window. Its tree is one
                // application node that says why there is nothing below it.
                if (attr == "AXFrontmost") return Value{active_pid() == std::optional<std::int64_t>(le->pid)};
                if (!client) return std::unexpected(sys::kAxCannotComplete);  // no bus at all
                if (attr == "AXRole") return Value{std::string("AXApplication")};
                if (attr == "AXHelp") return Value{off_the_bus_reason(le->pid)};
                return std::unexpected(sys::kAxCannotComplete);
            case LinuxElement::Kind::SystemWide:
                if (attr == "AXRole") return Value{std::string("AXSystemWide")};
                if (attr == "AXFocusedUIElement") return focused_element();
                return std::unexpected(sys::kAxAttributeUnsupported);
            case LinuxElement::Kind::Object:
                return read_object(le->ref, attr);
        }
        return std::unexpected(sys::kAxFailure);
    }

    // The X11 window behind a window object: among the process's windows, the one in the
    // same place on screen, else the one of the same title, else its front-most one.
    std::optional<WindowInfo> window_of(const ObjectRef& ref, const ObjectInfo& info) {
        if (!is_window_role(info.role)) return std::nullopt;
        // A frame inside a window (Qt's message bar, an MDI child) is none the desktop
        // knows: it takes neither the window's title nor its moves.
        if (const auto up = parents.find(ref); up != parents.end() && up->second.path != kRootPath) return std::nullopt;
        return desktop_window_of(ref, info);
    }

    // The same for any object right below the application (Qt 6 puts its windows in a
    // "filler" there).
    std::optional<WindowInfo> desktop_window_of(const ObjectRef& ref, const ObjectInfo& info) {
        if (!desk) return std::nullopt;
        auto pid = client->pid_of(ref.bus);
        if (!pid) return std::nullopt;
        const std::vector<WindowInfo> windows = desk->windows_of(*pid);
        if (info.extents) {
            const Rect r{info.extents->x, info.extents->y, info.extents->width, info.extents->height};
            for (const WindowInfo& w : windows)
                if (w.frame == r || w.client == r) return w;
        }
        if (!info.name.empty())
            for (const WindowInfo& w : windows)
                if (w.title == info.name) return w;
        if (!windows.empty()) return windows.front();
        return std::nullopt;
    }

    // The top-level window an object is in: the object below the application on its way
    // up. Unknown ways up are learnt by reading the application's windows once.
    std::optional<ObjectRef> top_window(const ObjectRef& ref) {
        for (int pass = 0; pass < 2; ++pass) {
            ObjectRef at = ref;
            for (int depth = 0; depth < 256; ++depth) {
                const auto up = parents.find(at);
                if (up == parents.end()) break;
                if (up->second.path == kRootPath) return at;
                at = up->second;
            }
            if (pass == 1) break;
            const ObjectRef root{ref.bus, std::string(kRootPath)};
            const ObjectInfo* app = lookup(root);
            if (!app || app->failure || !app->children) return std::nullopt;
            const std::vector<ObjectRef> windows = *app->children;
            for (const ObjectRef& w : windows) (void)lookup(w);
        }
        return std::nullopt;
    }

    // Where an object is on the screen when its toolkit tells places relative to its
    // window: a window is where the compositor has it; anything in one is placed from
    // there (screen_place). Nothing when the window's place is unknown.
    std::optional<Rect> on_screen(const ObjectRef& ref, const Extents& own) {
        const auto top = top_window(ref);
        if (!top) return std::nullopt;
        const auto frame_entry = cache.find(*top);
        if (frame_entry == cache.end()) return std::nullopt;
        const ObjectInfo frame = frame_entry->second.info;
        if (!frame.extents) return std::nullopt;
        const auto window = desktop_window_of(*top, frame);
        if (!window || window->client.width <= 0 || desk->places_unknown()) return std::nullopt;
        const Rect& w = window->client;
        if (*top == ref) return w;
        std::vector<Extents> kids;
        if (frame.children)
            for (const ObjectRef& kid : *frame.children)
                if (const auto it = cache.find(kid); it != cache.end() && it->second.info.extents &&
                                                     shown(it->second.info.states, true))
                    kids.push_back(*it->second.info.extents);
        const ScreenPlace p = screen_place(Extents{w.x, w.y, w.width, w.height}, *frame.extents, kids, own.x, own.y);
        return Rect{p.x, p.y, own.width, own.height};
    }

    // A press the object does not take goes up to the nearest object above it that
    // takes one, while the object is only a part of a control (see presses_through).
    // The way up is taken from what was read before the press, not read again.
    AxResult<void> press(const ObjectRef& ref) {
        std::vector<ObjectRef> way{ref};
        auto it = cache.find(ref);
        if (it != cache.end() && presses_through(it->second.info))
            while (way.size() < 8) {
                it = std::ranges::find_if(cache, [&](const auto& entry) {
                    const auto& kids = entry.second.info.children;
                    return kids && std::ranges::find(*kids, way.back()) != kids->end();
                });
                if (it == cache.end() || it->second.info.role == kRoleApplication) break;
                way.push_back(it->first);
                if (is_control(it->second.info.role)) break;
            }
        AxResult<void> done = std::unexpected(sys::kAxActionUnsupported);
        for (const ObjectRef& at : way) {
            done = press_here(at);
            if (done || done.error() != sys::kAxActionUnsupported) break;
        }
        return done;
    }

    AxResult<void> press_here(const ObjectRef& ref) {
        auto names = client->action_names(ref);
        if (!names) return std::unexpected(names.error());
        for (std::string_view wanted : kPressActions) {
            for (std::size_t i = 0; i < names->size(); ++i) {
                if (to_lower((*names)[i]) != wanted) continue;
                auto done = client->do_action(ref, static_cast<std::int32_t>(i));
                if (!done) return std::unexpected(done.error());
                if (!*done) return std::unexpected(sys::kAxFailure);
                return {};
            }
        }
        return std::unexpected(sys::kAxActionUnsupported);
    }

    // Once change events come, they are taken in every tenth of a second while the
    // caller is between requests: left at the bus they pile up there, and a bus whose
    // queue for this client is full drops what it cannot queue, which would leave
    // changes unseen. Declared last, so it stops before anything it uses goes.
    std::condition_variable_any drain_wake;
    std::jthread drain;

    void start_draining() {
        drain = std::jthread([this](std::stop_token stop) {
            std::unique_lock lock(m);
            while (!drain_wake.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; }) &&
                   !stop.stop_requested())
                take_changes();
        });
    }
};

}  // namespace ovrin::linuxsys
