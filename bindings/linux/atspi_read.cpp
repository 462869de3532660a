// The AT-SPI read of whole subtrees, every request of a read on one pipeline.
#include <array>
#include <memory>

#include <dbus/dbus.h>

#include "linuxsys/atspi_client_state.h"
#include "linuxsys/toolkit_rules.h"

namespace ovrin::linuxsys {

namespace {

// Collection.GetMatches with a rule every object meets (the "all" match of empty state,
// attribute, role and interface sets), in tree order, descending into every object: the
// objects below `root` in one reply, up to `count`.
Message list_all_below(const ObjectRef& root, std::int32_t count) {
    Message m = method_call(root.bus, root.path, "org.a11y.atspi.Collection", "GetMatches");
    if (!m) return m;
    DBusMessageIter it, rule, empty;
    const dbus_int32_t all = 1;          // the match type "all"
    const dbus_uint32_t tree_order = 1;  // the sort order "canonical"
    const dbus_int32_t limit = count;
    const dbus_bool_t no = FALSE, yes = TRUE;
    dbus_message_iter_init_append(m.get(), &it);
    bool ok = dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
    for (const char* set : {"i", "{ss}", "i", "s"}) {
        ok = ok && dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, set, &empty) &&
             dbus_message_iter_close_container(&rule, &empty) &&
             dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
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
        int awaited = 0;                               // cache and list replies still to come
        bool listing = false;                          // read from the list, not by walking
        bool list_failed = false;                      // an object of the list did not answer in full
        bool assembled = false;                        // the list made the tree
        std::unordered_map<ObjectRef, std::int32_t, ObjectRefHash> child_counts;
    };
    std::vector<Root> roots;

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
        if (r.ref.path != kRootPath || (answers != s.items_answer.end() && !answers->second)) return walk(i, r.ref);
        r.awaited = 2;
        ask_items(i, true);
        const auto limit = static_cast<std::int32_t>(list_limit(r));
        submit(r.ref.bus, list_all_below(r.ref, limit), [this, i](const Outcome& o) {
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
        if (!r.listing) return walk(i, r.ref);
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
    void read_listed(std::size_t i, const ObjectRef& ref) {
        if (out.contains(ref)) return;
        ObjectInfo& info = out.emplace(ref, ObjectInfo{}).first->second;
        const bool known = from_cache(roots[i], ref, info);
        const StateSet states = info.states;  // `info` may move as answers add objects
        const std::uint32_t role = info.role;
        auto list_failed = [this, i] { roots[i].list_failed = true; };
        const std::int32_t cached_count = known && trust_cached_count(ref) ? roots[i].items.at(ref).child_count : -1;
        if (cached_count >= 0) {
            roots[i].child_counts[ref] = cached_count;
            // Older toolkits have no identifiers at all: only an object that is gone (or
            // timed out) spoils the list.
            ask_accessible_id(ref, [list_failed](const Outcome& o) {
                if (code_of(o.error_name(), sys::kAxAttributeUnsupported) != sys::kAxAttributeUnsupported) list_failed();
            });
            // A socket counts none of its own, yet its children are the objects of the
            // program it shows, which no list of this application holds.
            if (cached_count == 0 && role == kRoleFiller)
                submit(ref.bus, method_call(ref.bus, ref.path, kAccessible, "GetChildren"), [list_failed](const Outcome& o) {
                    const auto kids = o.is_error() ? std::nullopt : read_refs_answer(o.reply);
                    if (!kids || !kids->empty()) list_failed();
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
        if (known)
            read_contents(ref, role, roots[i].items.at(ref).text);
        else
            ask_role_states_and_extents(ref, [list_failed](const Outcome&) { list_failed(); });
        if (known && shown(states, s.options.visible_is_shown)) ask_extents(ref);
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

        // The cache counts children as the object has them now; only an exact none is
        // taken from it (lists and tables say -1, not knowing), saving a fifth of all
        // requests on a typical tree.
        if (known && trust_cached_count(ref) && item->second.child_count == 0) {
            info.children.emplace();
        } else {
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
        if (known && shown(states, s.options.visible_is_shown)) ask_extents(ref);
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
        s.unresponsive.insert(timed_out.begin(), timed_out.end());
        for (const std::string& bus : asked)
            if (!timed_out.contains(bus)) s.budget.settle(bus);
    }
};

ObjectMap AtspiClient::read_subtree(const ObjectRef& root) { return read_subtrees({root}); }

ObjectMap AtspiClient::read_subtrees(const std::vector<ObjectRef>& roots) {
    ObjectMap out;
    Read(*s_, out).run(roots);
    return out;
}

}  // namespace ovrin::linuxsys
