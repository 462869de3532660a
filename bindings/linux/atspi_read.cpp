// The AT-SPI read of whole subtrees, every request of a read on one pipeline.
#include <array>
#include <memory>
#include <unordered_set>

#include <dbus/dbus.h>

#include "linuxsys/atspi_client_state.h"
#include "linuxsys/toolkit_rules.h"

namespace ovrin::linuxsys {

namespace {

// Collection.GetMatches in tree order, descending into every object: the objects below
// `root` in one reply, up to `count`. With no roles, every object (the "all" match of
// empty state, attribute, role and interface sets); else those of any of the roles, a
// set of bits (role n is bit n % 32 of the n / 32-th number).
Message list_below(const ObjectRef& root, std::int32_t count, const std::vector<dbus_int32_t>& roles = {}) {
    Message m = method_call(root.bus, root.path, "org.a11y.atspi.Collection", "GetMatches");
    if (!m) return m;
    DBusMessageIter it, rule, set_of;
    const dbus_int32_t all = 1;          // the match type "all"
    const dbus_int32_t any = 2;          // the match type "any"
    const dbus_uint32_t tree_order = 1;  // the sort order "canonical"
    const dbus_int32_t limit = count;
    const dbus_bool_t no = FALSE, yes = TRUE;
    dbus_message_iter_init_append(m.get(), &it);
    bool ok = dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
    int n = 0;
    for (const char* set : {"i", "{ss}", "i", "s"}) {
        const bool by_role = n++ == 2 && !roles.empty();
        ok = ok && dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, set, &set_of);
        if (by_role)
            for (const dbus_int32_t bits : roles)
                ok = ok && dbus_message_iter_append_basic(&set_of, DBUS_TYPE_INT32, &bits);
        ok = ok && dbus_message_iter_close_container(&rule, &set_of) &&
             dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, by_role ? &any : &all);
    }
    ok = ok && dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &no) &&  // not inverted
         dbus_message_iter_close_container(&it, &rule) &&
         dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &tree_order) &&
         dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &limit) &&
         dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &yes);
    if (!ok) return nullptr;
    return m;
}

}  // namespace

// One read of one or more subtrees, every request on one pipeline, so that several
// applications are read at the same time.
//
// A whole application starts from its own cache: role, name, description and states of
// (nearly) every object in one reply; it leaves out table cells, which are then read
// object by object. Children cannot be taken from the cache (its child lists are not to
// be trusted), so, in the same round trip, the application lists every object below its
// root in tree order; with each object's own count of children that list is the tree,
// and no object needs to be asked for its children. Whenever the list and the counts do
// not fit together exactly (the tree changed while it was read, an object went away, a
// child that is no object), the application is read again by walking: each object asked
// for its children.
struct AtspiClient::Read {
    State& s;
    ObjectMap& out;
    Pipeline p;
    std::set<std::string> timed_out;
    std::set<std::string> asked;  // every application this read sent a request
    // Objects that list children of other applications, with their whole lists, and the
    // children among those that are embedded there (their parent says so).
    std::unordered_map<ObjectRef, std::vector<ObjectRef>, ObjectRefHash> listed_children;
    using Edge = std::array<std::string, 4>;  // parent bus and path, child bus and path
    std::set<Edge> embedded;
    static Edge edge(const ObjectRef& parent, const ObjectRef& kid) {
        return {parent.bus, parent.path, kid.bus, kid.path};
    }

    struct Root {
        ObjectRef ref;
        std::size_t budget = 0;  // objects this root may still add
        CacheItems items;
        std::optional<std::vector<ObjectRef>> listed;  // the objects below the root, in tree order
        int awaited = 0;                               // cache, list and count replies still to come
        std::optional<std::int32_t> root_count;        // the root's ChildCount, asked with the list
        // For a search, the objects of the roles it looks at.
        std::optional<std::unordered_set<ObjectRef, ObjectRefHash>> with_roles;
        bool listing = false;                          // read from the list, not by walking
        bool list_failed = false;                      // an object of the list did not answer in full
        bool assembled = false;                        // the list made the tree
        std::unordered_map<ObjectRef, std::int32_t, ObjectRefHash> child_counts;
    };
    std::vector<Root> roots;

    // A read for a search (read_for_search): the objects the search picks, the objects
    // read in full so far, and whether the application cannot be read so.
    const Pick* pick = nullptr;
    std::unordered_set<ObjectRef, ObjectRefHash> detailed;
    std::unordered_set<ObjectRef, ObjectRefHash> placed;     // read for their place alone
    std::unordered_set<ObjectRef, ObjectRefHash> stateless;  // described by no cache, and no states
    std::unordered_set<ObjectRef, ObjectRefHash> roleless;   // described by no cache, not asked their role
    std::vector<dbus_int32_t> pick_roles;                    // the roles a search looks at, as bits
    bool unfit = false;

    Read(State& state, ObjectMap& into)
        : s(state), out(into), p(state.conn, state.options.in_flight, state.budget) {}

    // Every request goes through here, so a request that timed out marks its application,
    // and an application marked so is not asked again (as if its answer timed out too).
    void submit(const std::string& bus, Message m, std::function<void(const Outcome&)> handler) {
        if (timed_out.contains(bus) || s.unresponsive.contains(bus)) return handler(Outcome{nullptr, true});
        asked.insert(bus);
        p.submit(std::move(m), [this, bus, handler = std::move(handler)](const Outcome& o) {
            if (o.timed_out || is_timeout(o.error_name())) timed_out.insert(bus);
            handler(o);
        });
    }

    // The most objects an application is asked to list. The toolkit builds its list by
    // appending to a linked list, each append walking it to its end, so a long list
    // costs the application time that grows with its square; a larger application is
    // walked. A list that reaches the limit may be cut short and is not used.
    static std::size_t list_limit(const Root& r) { return std::min<std::size_t>(r.budget, 4000); }

    void start(std::size_t i) {
        Root& r = roots[i];
        if (s.unresponsive.contains(r.ref.bus)) {
            out[r.ref].failure = sys::kAxCannotComplete;
            return;
        }
        const auto answers = s.items_answer.find(r.ref.bus);
        if (r.ref.path != kRootPath || (answers != s.items_answer.end() && !answers->second)) {
            if (pick) {
                unfit = true;
                return;
            }
            return walk(i, r.ref);
        }
        r.awaited = 3;
        ask_items(i, true);
        // The root's own count, which the cache does not give (see trust_cached_count),
        // in the same round trip.
        submit(r.ref.bus, property_request(r.ref, kAccessible, "ChildCount"), [this, i](const Outcome& o) {
            if (!o.is_error()) roots[i].root_count = integer<std::int32_t>(read_number_answer(o.reply));
            arrived(i);
        });
        const auto limit = static_cast<std::int32_t>(list_limit(r));
        if (pick) {
            // The objects of the roles the search looks at, so that an object the cache
            // did not describe need not be asked its role when it has none of them.
            ++r.awaited;
            submit(r.ref.bus, list_below(r.ref, limit, pick_roles), [this, i](const Outcome& o) {
                if (!o.is_error())
                    if (auto found = read_refs_answer(o.reply))
                        roots[i].with_roles.emplace(found->begin(), found->end());
                arrived(i);
            });
        }
        submit(r.ref.bus, list_below(r.ref, limit), [this, i](const Outcome& o) {
            if (!o.is_error()) roots[i].listed = read_refs_answer(o.reply);
            arrived(i);
        });
    }

    void ask_items(std::size_t i, bool first) {
        const std::string& bus = roots[i].ref.bus;
        submit(bus, method_call(bus, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems"),
               [this, i, first](const Outcome& o) {
                   Root& r = roots[i];
                   if (o.is_error() && first && !s.items_answer.contains(r.ref.bus) &&
                       code_of(o.error_name(), sys::kAxFailure) == sys::kAxFailure) {
                       // GTK answers GetItems only once some client has asked where to reach
                       // it directly; asking is enough (this client never connects there).
                       submit(r.ref.bus,
                              method_call(r.ref.bus, std::string(kRootPath), "org.a11y.atspi.Application",
                                     "GetApplicationBusAddress"),
                              [this, i](const Outcome&) { ask_items(i, false); });
                       return;
                   }
                   if (!o.timed_out) s.items_answer[r.ref.bus] = !o.is_error();
                   if (!o.is_error()) r.items = read_cache_items(o.reply, r.ref.bus);
                   arrived(i);
               });
    }

    // After the cache and the list: the objects themselves.
    void arrived(std::size_t i) {
        Root& r = roots[i];
        if (--r.awaited > 0) return;
        if (timed_out.contains(r.ref.bus)) {
            out[r.ref].failure = sys::kAxCannotComplete;
            return;
        }
        r.listing = !r.items.empty() && r.listed && r.listed->size() < list_limit(r) &&
                    std::ranges::all_of(*r.listed, [&](const ObjectRef& o) { return o.bus == r.ref.bus; });
        if (pick && !r.with_roles) r.listing = false;
        if (!r.listing && pick) unfit = true;
        if (!r.listing) return pick ? void() : walk(i, r.ref);
        read_listed(i, r.ref);
        for (const ObjectRef& o : *r.listed) read_listed(i, o);
    }

    // The object's text, no more than the bound. Its length is asked first, then the
    // text up to its end or the bound (toolkits differ on a range that runs past the
    // end, and on one that says "to the end"; see text_request_end). The answer is cut
    // to the bound all the same.
    void ask_text(const ObjectRef& ref) {
        submit(ref.bus, property_request(ref, "org.a11y.atspi.Text", "CharacterCount"), [this, ref](const Outcome& c) {
            const auto characters = c.is_error() ? std::nullopt : integer<std::int32_t>(read_number_answer(c.reply));
            if (!characters || *characters < 0) return;
            if (*characters == 0) {
                out[ref].text.emplace();
                return;
            }
            Message m = method_call(ref.bus, ref.path, "org.a11y.atspi.Text", "GetText");
            const dbus_int32_t start = 0;
            const dbus_int32_t end = text_request_end(*characters);
            if (m) dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
            submit(ref.bus, std::move(m), [this, ref](const Outcome& t) {
                if (t.is_error()) return;
                if (auto text = read_text_answer(t.reply)) out[ref].text = std::move(*text);
            });
        });
    }

    // `text`: whether the object has the Text interface, when the cache said.
    void read_contents(const ObjectRef& ref, std::uint32_t role, std::optional<bool> text = std::nullopt) {
        // Only some icons hold a text; GTK complains of every other one asked for it.
        if (role == kRoleIcon && text == false) return;
        if (is_text_role(role)) {
            ask_text(ref);
        } else if (is_value_role(role)) {
            submit(ref.bus, property_request(ref, "org.a11y.atspi.Value", "CurrentValue"),
                   [this, ref](const Outcome& v) {
                       if (v.is_error()) return;
                       if (const auto value = read_number_answer(v.reply)) out[ref].value = *value;
                   });
        }
    }

    // The object's place on screen. An object that is not showing has none (GTK answers
    // a corner at the most negative coordinates); a third of a typical tree is such, so
    // its place is asked only when the cache says it is showing, or, for an object the
    // cache did not describe, once its own states say so.
    void ask_extents(const ObjectRef& ref) {
        Message extents = method_call(ref.bus, ref.path, "org.a11y.atspi.Component", "GetExtents");
        dbus_uint32_t screen = 0;
        if (extents) dbus_message_append_args(extents.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
        submit(ref.bus, std::move(extents), [this, ref](const Outcome& o) {
            Extents e;
            if (!o.is_error() && read_extents(o.reply, e)) out[ref].extents = e;
        });
    }

    // Role, states and contents of an object the cache did not describe, then its place
    // if it is showing, or is a window (whose place finds it on the display), or did not
    // say.
    void ask_role_states_and_extents(const ObjectRef& ref, std::function<void(const Outcome&)> on_failure) {
        struct Answers {
            int awaited = 2;
            bool role = false;
            bool states = false;
        };
        auto answers = std::make_shared<Answers>();
        auto settle = [this, ref, answers] {
            if (--answers->awaited > 0 || !answers->role) return;
            const ObjectInfo& info = out[ref];
            if (!answers->states || shown(info.states, s.options.visible_is_shown) || is_window_role(info.role)) ask_extents(ref);
        };
        submit(ref.bus, method_call(ref.bus, ref.path, kAccessible, "GetRole"),
               [this, ref, answers, settle, on_failure = std::move(on_failure)](const Outcome& o) {
                   const auto role = o.is_error() ? std::nullopt : integer<std::uint32_t>(read_number_answer(o.reply));
                   if (!role) {
                       on_failure(o);
                   } else {
                       out[ref].role = *role;
                       read_contents(ref, out[ref].role);
                       answers->role = true;
                   }
                   settle();
               });
        submit(ref.bus, method_call(ref.bus, ref.path, kAccessible, "GetState"), [this, ref, answers, settle](const Outcome& o) {
            answers->states = !o.is_error() && read_states(o.reply, out[ref].states);
            settle();
        });
    }

    // The identifier alone, for an object the cache described.
    void ask_accessible_id(const ObjectRef& ref, std::function<void(const Outcome&)> on_failure) {
        submit(ref.bus, property_request(ref, kAccessible, "AccessibleId"),
               [this, ref, on_failure = std::move(on_failure)](const Outcome& o) {
                   std::optional<std::string> id = o.is_error() ? std::nullopt : read_text_property(o.reply);
                   if (!id) return on_failure(o);
                   out[ref].accessible_id = std::move(*id);
               });
    }

    // Name, description and identifier, and the number of children when asked, one
    // property at a time: Qt 5 ends the whole program on Properties.GetAll (it reads a
    // second argument that GetAll does not have), so the reader never sends it. `done`
    // gets nothing when the name (or the asked-for count) did not come back; a missing
    // description or identifier (Qt 5 has no AccessibleId) reads as empty.
    void ask_accessible_properties(const ObjectRef& ref, bool with_count,
                                   std::function<void(std::optional<AccessibleProperties>)> done) {
        struct Pending {
            AccessibleProperties props;
            int left = 0;
            bool failed = false;
            std::function<void(std::optional<AccessibleProperties>)> done;
        };
        auto pending = std::make_shared<Pending>();
        pending->left = with_count ? 4 : 3;
        pending->done = std::move(done);
        auto ask = [this, &ref, pending](const char* prop, bool required, auto read) {
            submit(ref.bus, property_request(ref, kAccessible, prop), [pending, required, read](const Outcome& o) {
                const bool got = !o.is_error() && read(o.reply, pending->props);
                if (!got && required) pending->failed = true;
                if (--pending->left > 0) return;
                if (pending->failed) return pending->done(std::nullopt);
                pending->done(std::move(pending->props));
            });
        };
        auto text_into = [](std::string AccessibleProperties::*field) {
            return [field](DBusMessage* reply, AccessibleProperties& props) {
                auto text = read_text_property(reply);
                if (text) props.*field = std::move(*text);
                return text.has_value();
            };
        };
        ask("Name", true, text_into(&AccessibleProperties::name));
        ask("Description", false, text_into(&AccessibleProperties::description));
        ask("AccessibleId", false, text_into(&AccessibleProperties::accessible_id));
        if (with_count)
            ask("ChildCount", true, [](DBusMessage* reply, AccessibleProperties& props) {
                props.child_count = integer<std::int32_t>(read_number_answer(reply));
                return props.child_count.has_value();
            });
    }

    // Whether the cache's count of the object's children may stand in for asking: not
    // for the application's root, which GTK 4 lists as childless while its windows are
    // below it (the object's own ChildCount and GetChildren say so).
    static bool trust_cached_count(const ObjectRef& ref) { return ref.path != kRootPath; }

    // Takes what the cache says of the object; false when it does not know it.
    bool from_cache(const Root& r, const ObjectRef& ref, ObjectInfo& info) {
        const auto item = r.items.find(ref);
        if (item == r.items.end()) return false;
        info.role = item->second.role;
        info.name = item->second.name;
        info.description = item->second.description;
        info.states = item->second.states;
        return true;
    }

    // An object of an application's list: everything but its children, and the number of
    // them (the cache's count, exact where it gives one, else the object's own). Any part
    // that does not answer sends the application back to walking.
    //
    // A read for a search leaves out what the cache does not say of an object it
    // describes in full (its identifier, contents and place) until it knows the object
    // is one the search needs (read_details).
    void read_listed(std::size_t i, const ObjectRef& ref) {
        if (out.contains(ref)) return;
        ObjectInfo& info = out.emplace(ref, ObjectInfo{}).first->second;
        const bool known = from_cache(roots[i], ref, info);
        const std::uint32_t role = info.role;
        auto list_failed = [this, i] { roots[i].list_failed = true; };
        std::int32_t cached_count = known && trust_cached_count(ref) ? roots[i].items.at(ref).child_count : -1;
        if (known && ref == roots[i].ref && roots[i].root_count) cached_count = *roots[i].root_count;
        if (cached_count >= 0) {
            roots[i].child_counts[ref] = cached_count;
            if (!pick) read_details(i, ref, true);
            // A socket counts none of its own, yet its children are the objects of the
            // program it shows, which no list of this application holds.
            if (cached_count == 0 && role == kRoleFiller)
                submit(ref.bus, method_call(ref.bus, ref.path, kAccessible, "GetChildren"), [list_failed](const Outcome& o) {
                    const auto kids = o.is_error() ? std::nullopt : read_refs_answer(o.reply);
                    if (!kids || !kids->empty()) list_failed();
                });
        } else if (pick) {
            // Only the count, and the role and states of an object the cache did not
            // describe: the rest waits, as for an object whose count the cache gives.
            if (!known && roots[i].with_roles->contains(ref))
                ask_role_and_states(ref, list_failed);
            else if (!known)
                roleless.insert(ref);
            submit(ref.bus, property_request(ref, kAccessible, "ChildCount"),
                   [this, i, ref, list_failed](const Outcome& o) {
                       const auto count =
                           o.is_error() ? std::nullopt : integer<std::int32_t>(read_number_answer(o.reply));
                       if (!count || *count < 0) return list_failed();
                       roots[i].child_counts[ref] = *count;
                   });
        } else {
            ask_accessible_properties(ref, true, [this, i, ref, known, list_failed](std::optional<AccessibleProperties> props) {
                if (!props || !props->child_count || *props->child_count < 0) return list_failed();
                ObjectInfo& got = out[ref];
                got.accessible_id = std::move(props->accessible_id);
                if (!known) {
                    got.name = std::move(props->name);
                    got.description = std::move(props->description);
                }
                roots[i].child_counts[ref] = *props->child_count;
            });
        }
        if (pick) return;
        if (!known)
            ask_role_states_and_extents(ref, [list_failed](const Outcome&) { list_failed(); });
        else if (cached_count < 0)
            read_details(i, ref, false);
    }

    // For a search, the role and states of an object the cache did not describe (as
    // ask_role_states_and_extents asks them); the rest waits (read_details).
    // `then` runs once both answered, when the role did.
    void ask_role_and_states(const ObjectRef& ref, std::function<void()> list_failed, std::function<void()> then = {}) {
        auto left = std::make_shared<int>(2);
        auto got_role = std::make_shared<bool>(false);
        auto settle = [left, got_role, then] {
            if (--*left == 0 && *got_role && then) then();
        };
        submit(ref.bus, method_call(ref.bus, ref.path, kAccessible, "GetRole"),
               [this, ref, list_failed, got_role, settle](const Outcome& o) {
                   const auto role = o.is_error() ? std::nullopt : integer<std::uint32_t>(read_number_answer(o.reply));
                   if (!role) {
                       list_failed();
                   } else {
                       out[ref].role = *role;
                       *got_role = true;
                   }
                   settle();
               });
        submit(ref.bus, method_call(ref.bus, ref.path, kAccessible, "GetState"), [this, ref, settle](const Outcome& o) {
            if (o.is_error() || !read_states(o.reply, out[ref].states)) stateless.insert(ref);
            settle();
        });
    }

    // Whether the place of an object the cache did not describe is asked: as
    // ask_role_states_and_extents decides.
    bool place_asked(const ObjectRef& ref) const {
        const ObjectInfo& info = out.at(ref);
        return stateless.contains(ref) || shown(info.states, s.options.visible_is_shown) || is_window_role(info.role);
    }

    // The place of an object, when it is showing, and nothing else.
    void read_place(std::size_t i, const ObjectRef& ref) {
        if (detailed.contains(ref) || !placed.insert(ref).second) return;
        if (roleless.erase(ref) > 0)
            return ask_role_and_states(
                ref, [this, i] { roots[i].list_failed = true; },
                [this, ref] {
                    if (place_asked(ref)) ask_extents(ref);
                });
        const auto item = roots[i].items.find(ref);
        if (item == roots[i].items.end() ? place_asked(ref) : shown(item->second.states, s.options.visible_is_shown))
            ask_extents(ref);
    }

    // What the cache does not say of an object it describes: its identifier (unless
    // asked with its other properties), its contents and, when it is showing, its place.
    // For a search, all the rest of an object the cache did not describe.
    void read_details(std::size_t i, const ObjectRef& ref, bool with_id) {
        if (pick && !detailed.insert(ref).second) return;
        if (roleless.erase(ref) > 0) {
            detailed.erase(ref);
            return ask_role_and_states(
                ref, [this, i] { roots[i].list_failed = true; },
                [this, i, ref, with_id] { read_details(i, ref, with_id); });
        }
        if (!roots[i].items.contains(ref)) {
            ask_accessible_properties(ref, false, [this, i, ref](std::optional<AccessibleProperties> props) {
                if (!props) {
                    roots[i].list_failed = true;
                    return;
                }
                ObjectInfo& got = out[ref];
                got.name = std::move(props->name);
                got.description = std::move(props->description);
                got.accessible_id = std::move(props->accessible_id);
            });
            read_contents(ref, out.at(ref).role);
            if (place_asked(ref)) ask_extents(ref);
            return;
        }
        const CacheItem& item = roots[i].items.at(ref);
        if (with_id)
            // Older toolkits have no identifiers at all: only an object that is gone (or
            // timed out) spoils the list.
            ask_accessible_id(ref, [this, i](const Outcome& o) {
                if (code_of(o.error_name(), sys::kAxAttributeUnsupported) != sys::kAxAttributeUnsupported)
                    roots[i].list_failed = true;
            });
        read_contents(ref, item.role, item.text);
        if (shown(item.states, s.options.visible_is_shown)) ask_extents(ref);
    }

    // The list and the counts as children: each object's children are the objects that
    // follow it in the list, each followed by its own descendants. False, with nothing
    // changed, when they do not fit together exactly.
    bool assemble(Root& r) {
        if (r.assembled) return true;
        if (r.list_failed) return false;
        auto count_of = [&](const ObjectRef& o) -> std::optional<std::int32_t> {
            const auto c = r.child_counts.find(o);
            if (c == r.child_counts.end()) return std::nullopt;
            return c->second;
        };
        const std::vector<ObjectRef>& listed = *r.listed;
        auto object_at = [&](std::size_t n) -> const ObjectRef& { return n == 0 ? r.ref : listed[n - 1]; };
        std::vector<std::vector<ObjectRef>> children(listed.size() + 1);  // by place: 0 the root, n the list's n-th
        // Objects still taking children: their place and how many more they take.
        std::vector<std::pair<std::size_t, std::int32_t>> open;
        for (std::size_t n = 0; n <= listed.size(); ++n) {
            if (n > 0) {
                while (!open.empty() && open.back().second == 0) open.pop_back();
                if (open.empty()) return false;
                children[open.back().first].push_back(object_at(n));
                --open.back().second;
            }
            const auto count = count_of(object_at(n));
            if (!count) return false;
            open.emplace_back(n, *count);
        }
        if (std::ranges::any_of(open, [](const auto& o) { return o.second != 0; })) return false;
        // An object listed twice must have the same children both times.
        std::unordered_map<ObjectRef, std::size_t, ObjectRefHash> first_place;
        for (std::size_t n = 0; n <= listed.size(); ++n) {
            const auto [seen, fresh] = first_place.emplace(object_at(n), n);
            if (!fresh && children[seen->second] != children[n]) return false;
        }
        for (const auto& [ref, n] : first_place) out[ref].children = std::move(children[n]);
        r.assembled = true;
        return true;
    }

    // Marks the object as failed when its answer says it is gone or timed out.
    void failed(const ObjectRef& ref, const Outcome& o) {
        ObjectInfo& info = out[ref];
        info.failure = code_of(o.error_name(), sys::kAxInvalidElement);
        if (info.failure == sys::kAxFailure) info.failure = sys::kAxInvalidElement;
    }

    // The object, then its children as they answer.
    void walk(std::size_t i, const ObjectRef& ref) {
        Root& r = roots[i];
        if (r.budget == 0 || out.contains(ref)) return;
        --r.budget;
        ObjectInfo& info = out.emplace(ref, ObjectInfo{}).first->second;
        const auto item = r.items.find(ref);
        const bool known = from_cache(r, ref, info);
        const StateSet states = info.states;  // `info` may move as answers add objects

        if (known) {
            ask_accessible_id(ref, [](const Outcome&) {});
            read_contents(ref, info.role, item->second.text);
        } else {
            ask_accessible_properties(ref, false, [this, ref](std::optional<AccessibleProperties> props) {
                if (!props) return;
                ObjectInfo& got = out[ref];
                got.name = std::move(props->name);
                got.description = std::move(props->description);
                got.accessible_id = std::move(props->accessible_id);
            });
            ask_role_states_and_extents(ref, [this, ref](const Outcome& o) { failed(ref, o); });
        }

        // The cache counts children as the object has them now; an exact none is taken
        // from it, saving a fifth of all requests on a typical tree, and so is a count
        // the object may be asked for in full. Lists and tables say -1, not knowing, and
        // an object the cache did not describe has said nothing yet: those are asked
        // their count first.
        const std::int32_t cached_count = known && trust_cached_count(ref) ? item->second.child_count : -1;
        if (cached_count == 0) {
            info.children.emplace();
        } else if (cached_count > 0) {
            children_by_count(i, ref, known, cached_count, states);
        } else {
            const std::optional<StateSet> cached_states = known ? std::optional(states) : std::nullopt;
            submit(ref.bus, property_request(ref, kAccessible, "ChildCount"), [this, i, ref, known, cached_states](const Outcome& o) {
                const auto count = o.is_error() ? std::nullopt : integer<std::int32_t>(read_number_answer(o.reply));
                // No count (Qt answers none for some objects): the list, as the object gives it.
                if (!count) return ask_children(i, ref, known);
                children_by_count(i, ref, known, *count, cached_states);
            });
        }
        if (known && shown(states, s.options.visible_is_shown)) ask_extents(ref);
    }

    // The most children an object is asked to list. An object may claim any number: a
    // spreadsheet claims 2,147,483,647 cells, and asking for them makes its program build
    // every one (its accessibility never answers again). An object that manages its
    // descendants may make each child only when asked for it, so past a lower bound its
    // cells on the screen are read instead where it has a table of them; below that
    // bound such lists are what programs show (GTK 3 tree views and list boxes say so of
    // a folder's files or a list's rows), and a list box past it without a table is
    // listed up to the higher bound.
    static constexpr std::int32_t kMaxChildren = 10000;
    static constexpr std::int32_t kMaxManagedChildren = 1000;
    // The most cells of a table read as the part of it on the screen.
    static constexpr std::int64_t kMaxVisibleCells = 1000;

    // `states`: the object's states when the cache gave them; they are asked only when
    // the count makes them matter.
    void children_by_count(std::size_t i, const ObjectRef& ref, bool known, std::int32_t count,
                           std::optional<StateSet> states) {
        if (count == 0) {
            out[ref].children.emplace();
            return;
        }
        if (count <= kMaxManagedChildren) return ask_children(i, ref, known);
        if (count <= kMaxChildren && !states) {
            submit(ref.bus, method_call(ref.bus, ref.path, kAccessible, "GetState"), [this, i, ref, known, count](const Outcome& o) {
                StateSet got = 0;
                if (o.is_error() || !read_states(o.reply, got)) got = 0;
                children_by_count(i, ref, known, count, got);
            });
            return;
        }
        const bool listable = count <= kMaxChildren;
        if (listable && !has_state(*states, kStateManagesDescendants)) return ask_children(i, ref, known);
        out[ref].children.emplace();
        visible_cells(i, ref, [this, i, ref, known, listable] {
            if (listable) ask_children(i, ref, known);
        });
    }

    void ask_children(std::size_t i, const ObjectRef& ref, bool known) {
        submit(ref.bus, method_call(ref.bus, ref.path, kAccessible, "GetChildren"), [this, i, ref, known](const Outcome& o) {
            std::optional<std::vector<ObjectRef>> kids = o.is_error() ? std::nullopt : read_refs_answer(o.reply);
            if (!kids) {
                // For an object the cache described, this is the one sign that it is gone.
                if (known && o.error_name() != DBUS_ERROR_UNKNOWN_METHOD) failed(ref, o);
                return;
            }
            take_children(i, ref, std::move(*kids));
        });
    }

    // The children of an object too large to list: the cells of its table that are on
    // the screen, from the cell at its top left corner to the one at its bottom right
    // (each asked of the object at that point), at most kMaxVisibleCells of them, row
    // by row. An object without a table, or whose corners name no cell, has `otherwise`
    // done instead.
    void visible_cells(std::size_t i, const ObjectRef& ref, std::function<void()> otherwise) {
        struct Corners {
            Extents box;
            int awaited = 2;
            std::array<std::optional<std::pair<std::int32_t, std::int32_t>>, 2> at;  // row, column
            std::function<void()> otherwise;
        };
        Message extents = method_call(ref.bus, ref.path, "org.a11y.atspi.Component", "GetExtents");
        dbus_uint32_t screen = 0;
        if (extents) dbus_message_append_args(extents.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
        submit(ref.bus, std::move(extents), [this, i, ref, otherwise = std::move(otherwise)](const Outcome& o) {
            auto corners = std::make_shared<Corners>();
            corners->otherwise = otherwise;
            if (o.is_error() || !read_extents(o.reply, corners->box) || corners->box.width < 2 || corners->box.height < 2)
                return otherwise();
            const Extents& b = corners->box;
            const std::array<std::pair<dbus_int32_t, dbus_int32_t>, 2> points{
                {{b.x + 1, b.y + 1}, {b.x + b.width - 2, b.y + b.height - 2}}};
            for (std::size_t n = 0; n < points.size(); ++n) {
                Message at = method_call(ref.bus, ref.path, "org.a11y.atspi.Component", "GetAccessibleAtPoint");
                const dbus_uint32_t coords = 0;
                if (at)
                    dbus_message_append_args(at.get(), DBUS_TYPE_INT32, &points[n].first, DBUS_TYPE_INT32,
                                             &points[n].second, DBUS_TYPE_UINT32, &coords, DBUS_TYPE_INVALID);
                submit(ref.bus, std::move(at), [this, i, ref, corners, n](const Outcome& a) {
                    const auto cell = a.is_error() ? std::nullopt : read_ref_answer(a.reply);
                    if (!cell || cell->bus != ref.bus || *cell == ref) return corner_done(i, ref, corners);
                    place_of(*cell, ref, [this, i, ref, corners, n](std::optional<std::pair<std::int32_t, std::int32_t>> place) {
                        corners->at[n] = place;
                        corner_done(i, ref, corners);
                    });
                });
            }
        });
    }

    // Once both corners answered: the cells between them.
    template <class Corners>
    void corner_done(std::size_t i, const ObjectRef& ref, const std::shared_ptr<Corners>& corners) {
        if (--corners->awaited > 0) return;
        if (!corners->at[0]) return corners->otherwise();
        const auto [top, left] = *corners->at[0];
        const auto [bottom, right] = corners->at[1].value_or(*corners->at[0]);
        if (bottom < top || right < left) return corners->otherwise();
        const std::int64_t columns = std::min<std::int64_t>(std::int64_t{right} - left + 1, kMaxVisibleCells);
        const std::int64_t rows = std::min<std::int64_t>(std::int64_t{bottom} - top + 1, kMaxVisibleCells / columns);
        auto cells = std::make_shared<std::vector<std::optional<ObjectRef>>>(static_cast<std::size_t>(rows * columns));
        auto left_to_come = std::make_shared<std::size_t>(cells->size());
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t c = 0; c < columns; ++c) {
                Message m = method_call(ref.bus, ref.path, "org.a11y.atspi.Table", "GetAccessibleAt");
                const dbus_int32_t row = static_cast<dbus_int32_t>(top + r), column = static_cast<dbus_int32_t>(left + c);
                if (m) dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &row, DBUS_TYPE_INT32, &column, DBUS_TYPE_INVALID);
                const auto slot = static_cast<std::size_t>(r * columns + c);
                submit(ref.bus, std::move(m), [this, i, ref, cells, left_to_come, slot](const Outcome& o) {
                    if (!o.is_error()) (*cells)[slot] = read_ref_answer(o.reply);
                    if (--*left_to_come > 0) return;
                    std::vector<ObjectRef> kids;
                    for (auto& cell : *cells)
                        if (cell && cell->bus == ref.bus && *cell != ref && std::ranges::find(kids, *cell) == kids.end())
                            kids.push_back(std::move(*cell));
                    take_children(i, ref, std::move(kids));
                });
            }
        }
    }

    // The row and column of a cell of `table`: its index among the table's children, as
    // the table places it.
    void place_of(const ObjectRef& cell, const ObjectRef& table,
                  std::function<void(std::optional<std::pair<std::int32_t, std::int32_t>>)> done) {
        submit(cell.bus, method_call(cell.bus, cell.path, kAccessible, "GetIndexInParent"),
               [this, table, done = std::move(done)](const Outcome& o) {
                   const auto index = o.is_error() ? std::nullopt : integer<dbus_int32_t>(read_number_answer(o.reply));
                   if (!index || *index < 0) return done(std::nullopt);
                   auto place = std::make_shared<std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>>();
                   auto left = std::make_shared<int>(2);
                   for (const char* member : {"GetRowAtIndex", "GetColumnAtIndex"}) {
                       Message m = method_call(table.bus, table.path, "org.a11y.atspi.Table", member);
                       const dbus_int32_t at = *index;
                       if (m) dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &at, DBUS_TYPE_INVALID);
                       const bool row = member[3] == 'R';
                       submit(table.bus, std::move(m), [place, left, row, done](const Outcome& a) {
                           const auto n = a.is_error() ? std::nullopt : integer<std::int32_t>(read_number_answer(a.reply));
                           (row ? place->first : place->second) = n && *n >= 0 ? n : std::nullopt;
                           if (--*left > 0) return;
                           if (!place->first || !place->second) return done(std::nullopt);
                           done(std::pair{*place->first, *place->second});
                       });
                   }
               });
    }

    // The children an object lists: those of its own application at once; one of another
    // application only once it names the object as its parent (see ask_parent).
    void take_children(std::size_t i, const ObjectRef& ref, std::vector<ObjectRef> kids) {
        std::vector<ObjectRef> own;
        for (const ObjectRef& kid : kids) {
            if (kid.bus == ref.bus)
                own.push_back(kid);
            else
                ask_parent(i, ref, kid);
        }
        if (own.size() < kids.size()) listed_children[ref] = std::move(kids);
        out[ref].children = own;
        for (const ObjectRef& kid : own) walk(i, kid);
    }

    // A socket shows another program's objects: its child is that program's object
    // (a plug), and the program, told where it is shown, answers the socket as that
    // object's parent. Anything else that names another bus would pull some other
    // program's objects into this one's tree, and is left out.
    void ask_parent(std::size_t i, const ObjectRef& ref, const ObjectRef& kid) {
        submit(kid.bus, property_request(kid, kAccessible, "Parent"), [this, i, ref, kid](const Outcome& o) {
            if (o.is_error() || read_ref_property(o.reply) != std::optional<ObjectRef>(ref)) return;
            embedded.insert(edge(ref, kid));
            const std::vector<ObjectRef>& listed = listed_children.at(ref);
            std::vector<ObjectRef> kept;
            for (const ObjectRef& k : listed)
                if (k.bus == ref.bus || embedded.contains(edge(ref, k))) kept.push_back(k);
            out[ref].children = std::move(kept);
            walk(i, kid);
        });
    }

    // Lists (and their objects) that did not fit together are dropped and their
    // applications walked instead; false when none was.
    bool walk_misfits() {
        bool any = false;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            Root& r = roots[i];
            if (!r.listing || timed_out.contains(r.ref.bus) || assemble(r)) continue;
            out.erase(r.ref);
            for (const ObjectRef& o : *r.listed) out.erase(o);
            r.listing = false;
            walk(i, r.ref);
            any = true;
        }
        return any;
    }

    // The objects a search needs in full, besides every object's role and children: those
    // it picks (their other attributes answer the selector's other filters, and are the
    // search's answer); what the toolkit rules name them after, the objects below them as
    // deep as a control's label is looked for and those beside them (a field's caption);
    // and the children of menus, menu bars and menu items, whose places tell whether the
    // menu is open (the search does not look into a closed one).
    struct Needs {
        std::vector<ObjectRef> whole, places;
    };
    Needs search_needs() const {
        std::unordered_map<ObjectRef, ObjectRef, ObjectRefHash> parent;
        for (const auto& [ref, info] : out)
            if (info.children)
                for (const ObjectRef& kid : *info.children) parent.emplace(kid, ref);
        auto children_of = [&](const ObjectRef& ref) -> const std::vector<ObjectRef>* {
            const auto it = out.find(ref);
            return it == out.end() || !it->second.children ? nullptr : &*it->second.children;
        };
        Needs needs;
        for (const auto& [ref, info] : out) {
            if (info.failure) continue;
            const std::string_view role = ax_role_text(info.role, info.states);
            if (role == "AXMenu" || role == "AXMenuBar" || role == "AXMenuItem")
                if (const auto* kids = children_of(ref))
                    needs.places.insert(needs.places.end(), kids->begin(), kids->end());
            if (!(*pick)(info.role, info.states)) continue;
            needs.whole.push_back(ref);
            std::vector<std::pair<ObjectRef, int>> below{{ref, 0}};
            while (!below.empty()) {
                const auto [at, depth] = std::move(below.back());
                below.pop_back();
                const auto* kids = depth < kLabelDepth ? children_of(at) : nullptr;
                if (!kids) continue;
                for (const ObjectRef& kid : *kids) {
                    needs.whole.push_back(kid);
                    below.emplace_back(kid, depth + 1);
                }
            }
            if (const auto up = parent.find(ref); up != parent.end())
                if (const auto* siblings = children_of(up->second))
                    needs.whole.insert(needs.whole.end(), siblings->begin(), siblings->end());
        }
        return needs;
    }

    // A read for a search: the tree from the application's list and counts, then the
    // objects the search needs in full, then the toolkit's rules. False when the
    // application cannot be read so.
    bool run_search(const ObjectRef& app) {
        // Every role that stands for what the search picks, whichever its line states,
        // and the menus' (see search_needs).
        constexpr std::uint32_t kRoles = 256;
        pick_roles.assign(kRoles / 32, 0);
        for (std::uint32_t role = 0; role < kRoles; ++role) {
            const std::string_view text = ax_role_text(role, 0);
            bool wanted = text == "AXMenu" || text == "AXMenuBar" || text == "AXMenuItem";
            for (const StateSet lines : {StateSet{0}, StateSet{1} << kStateSingleLine, StateSet{1} << kStateMultiLine})
                wanted = wanted || (*pick)(role, lines);
            if (wanted) pick_roles[role / 32] |= static_cast<dbus_int32_t>(std::uint32_t{1} << (role % 32));
        }
        // An object not asked its role reads as role 0 ("invalid"): a search for that is
        // read whole.
        if (pick_roles[0] & 1) return false;
        Root& root = roots.emplace_back();
        root.ref = app;
        root.budget = s.options.node_budget;
        start(0);
        p.run();
        bool fits = !unfit && timed_out.empty() && roots[0].listing && assemble(roots[0]);
        if (fits) {
            const Needs needs = search_needs();
            for (const ObjectRef& ref : needs.whole)
                if (out.contains(ref) && !detailed.contains(ref)) read_details(0, ref, true);
            for (const ObjectRef& ref : needs.places)
                if (out.contains(ref)) read_place(0, ref);
            p.run();
            fits = timed_out.empty() && !roots[0].list_failed;
        }
        if (fits) apply_toolkit_rules(out);
        end_read();
        return fits;
    }

    void run(const std::vector<ObjectRef>& wanted) {
        for (const ObjectRef& ref : wanted) {
            if (std::ranges::any_of(roots, [&](const Root& r) { return r.ref == ref; })) continue;
            Root& r = roots.emplace_back();
            r.ref = ref;
            r.budget = s.options.node_budget;
        }
        for (std::size_t i = 0; i < roots.size(); ++i) start(i);
        p.run();
        while (walk_misfits()) p.run();
        // Whatever did not answer in time is marked, and its application is not asked again.
        for (Root& r : roots) {
            if (!timed_out.contains(r.ref.bus)) continue;
            if (r.listing) assemble(r);
            for (auto& [ref, info] : out)
                if (ref.bus == r.ref.bus && !info.failure && !info.children) info.failure = sys::kAxCannotComplete;
        }
        apply_toolkit_rules(out);
        end_read();
    }

    // The end of every read: applications that did not answer in time are not asked
    // again in this command, and the others' time is given back to the budget.
    void end_read() {
        s.unresponsive.insert(timed_out.begin(), timed_out.end());
        for (const std::string& bus : asked)
            if (!timed_out.contains(bus)) s.budget.settle(bus);
    }
};

ObjectMap AtspiClient::read_subtree(const ObjectRef& root) { return read_subtrees({root}); }

std::optional<AtspiClient::SearchRead> AtspiClient::read_for_search(const ObjectRef& app_root, const Pick& pick) {
    SearchRead found;
    Read read(*s_, found.objects);
    read.pick = &pick;
    if (!read.run_search(app_root)) return std::nullopt;
    found.detailed = std::move(read.detailed);
    found.placed = std::move(read.placed);
    return found;
}

ObjectMap AtspiClient::read_subtrees(const std::vector<ObjectRef>& roots) {
    ObjectMap out;
    Read(*s_, out).run(roots);
    return out;
}

}  // namespace ovrin::linuxsys
