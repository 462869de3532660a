#include "linuxsys/atspi_answers.h"

#include <algorithm>
#include <initializer_list>

#include <dbus/dbus.h>

#include "core/utf8.h"

namespace ovrin::linuxsys {

std::size_t ObjectRefHash::operator()(const ObjectRef& r) const {
    const std::size_t a = std::hash<std::string>{}(r.bus);
    const std::size_t b = std::hash<std::string>{}(r.path);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

namespace {

// The reply's first argument, when the reply is a method return with one.
bool first_arg(DBusMessage* reply, DBusMessageIter& it) {
    return reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
           dbus_message_iter_init(reply, &it);
}

// The first argument, when it is of `type`.
bool first_arg(DBusMessage* reply, int type, DBusMessageIter& it) {
    return first_arg(reply, it) && dbus_message_iter_get_arg_type(&it) == type;
}

// A text kept whole, for the parts of references, which are checked, not cut.
bool read_whole_string(DBusMessageIter* it, std::string& out) {
    const int type = dbus_message_iter_get_arg_type(it);
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return false;
    const char* s = nullptr;
    dbus_message_iter_get_basic(it, &s);
    out = s ? s : "";
    return true;
}

// A text an application wrote for people to read, cut to the bound.
bool read_string(DBusMessageIter* it, std::string& out) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return false;
    const char* s = nullptr;
    dbus_message_iter_get_basic(it, &s);
    out = utf8_prefix(s ? std::string_view(s) : std::string_view(), sys::kMaxTextBytes);
    return true;
}

bool read_number(DBusMessageIter* it, double& out, int depth = 0) {
    switch (dbus_message_iter_get_arg_type(it)) {
        case DBUS_TYPE_DOUBLE: { double d; dbus_message_iter_get_basic(it, &d); out = d; return true; }
        case DBUS_TYPE_INT32: { dbus_int32_t i; dbus_message_iter_get_basic(it, &i); out = i; return true; }
        case DBUS_TYPE_UINT32: { dbus_uint32_t u; dbus_message_iter_get_basic(it, &u); out = u; return true; }
        case DBUS_TYPE_INT64: {
            dbus_int64_t i;
            dbus_message_iter_get_basic(it, &i);
            out = static_cast<double>(i);
            return true;
        }
        case DBUS_TYPE_VARIANT: {
            // One variant level is a property; variants within variants are nobody's number.
            if (depth > 0) return false;
            DBusMessageIter v;
            dbus_message_iter_recurse(it, &v);
            return read_number(&v, out, depth + 1);
        }
        default: return false;
    }
}

// A (so) structure: an object reference, well-formed or not read at all.
bool read_ref(DBusMessageIter* it, ObjectRef& out) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return false;
    DBusMessageIter s;
    dbus_message_iter_recurse(it, &s);
    if (!read_whole_string(&s, out.bus)) return false;
    dbus_message_iter_next(&s);
    if (!read_whole_string(&s, out.path)) return false;
    return valid_bus_name(out.bus) && valid_object_path(out.path);
}

bool is_null_object(const ObjectRef& r) { return r.path == "/org/a11y/atspi/null"; }

StateSet read_state_words(DBusMessageIter* array) {
    DBusMessageIter a;
    dbus_message_iter_recurse(array, &a);
    StateSet states = 0;
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_UINT32; ++word) {
        dbus_uint32_t bits = 0;
        dbus_message_iter_get_basic(&a, &bits);
        states |= static_cast<StateSet>(bits) << (32 * word);
        dbus_message_iter_next(&a);
    }
    // GTK 4 says a control that takes input is sensitive and never that it is enabled;
    // the other toolkits say both, so sensitive is taken to mean enabled.
    if (has_state(states, kStateSensitive)) states |= StateSet{1} << kStateEnabled;
    return states;
}

// The value of a Properties.Get reply.
bool property_value(DBusMessage* reply, DBusMessageIter& value) {
    DBusMessageIter it;
    if (!first_arg(reply, DBUS_TYPE_VARIANT, it)) return false;
    dbus_message_iter_recurse(&it, &value);
    return true;
}

// One GetItems entry: ((so) object, (so) application, (so) parent, i index, i child
// count, as interfaces, s name, u role, s description, au states).
void read_item(DBusMessageIter* entry, const std::string& bus, CacheItems& items) {
    DBusMessageIter f;
    dbus_message_iter_recurse(entry, &f);
    ObjectRef ref;
    if (!read_ref(&f, ref) || ref.bus != bus) return;
    for (int skip = 0; skip < 4; ++skip) dbus_message_iter_next(&f);  // past the object .. index
    CacheItem item;
    double count = -1;
    if (read_number(&f, count) && count >= -1 && count <= INT32_MAX)
        item.child_count = static_cast<std::int32_t>(count);
    dbus_message_iter_next(&f);  // past the count
    if (dbus_message_iter_get_arg_type(&f) == DBUS_TYPE_ARRAY) {
        DBusMessageIter names;
        dbus_message_iter_recurse(&f, &names);
        for (int n = 0; n < 64 && dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING; ++n) {
            std::string iface;
            read_whole_string(&names, iface);
            item.text = item.text || iface == "org.a11y.atspi.Text";
            dbus_message_iter_next(&names);
        }
    }
    dbus_message_iter_next(&f);
    if (!read_string(&f, item.name)) return;
    dbus_message_iter_next(&f);
    double role = 0;
    if (!read_number(&f, role) || !(role >= 0 && role <= UINT32_MAX)) return;
    item.role = static_cast<std::uint32_t>(role);
    dbus_message_iter_next(&f);
    if (!read_string(&f, item.description)) return;
    dbus_message_iter_next(&f);
    if (dbus_message_iter_get_arg_type(&f) != DBUS_TYPE_ARRAY) return;
    item.states = read_state_words(&f);
    items.insert_or_assign(std::move(ref), std::move(item));
}

}  // namespace

std::optional<std::vector<ObjectRef>> read_refs_answer(DBusMessage* reply) {
    DBusMessageIter it;
    if (!first_arg(reply, DBUS_TYPE_ARRAY, it)) return std::nullopt;
    std::vector<ObjectRef> out;
    DBusMessageIter a;
    dbus_message_iter_recurse(&it, &a);
    while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
        ObjectRef r;
        if (read_ref(&a, r) && !is_null_object(r)) out.push_back(std::move(r));
        dbus_message_iter_next(&a);
    }
    return out;
}

std::optional<ObjectRef> read_ref_answer(DBusMessage* reply) {
    DBusMessageIter it;
    ObjectRef r;
    if (!first_arg(reply, it) || !read_ref(&it, r) || is_null_object(r)) return std::nullopt;
    return r;
}

std::optional<ObjectRef> read_ref_property(DBusMessage* reply) {
    DBusMessageIter v;
    ObjectRef r;
    if (!property_value(reply, v) || !read_ref(&v, r) || is_null_object(r)) return std::nullopt;
    return r;
}

bool read_states(DBusMessage* reply, StateSet& out) {
    DBusMessageIter it;
    if (!first_arg(reply, DBUS_TYPE_ARRAY, it)) return false;
    out = read_state_words(&it);
    return true;
}

bool read_extents(DBusMessage* reply, Extents& out) {
    DBusMessageIter it;
    if (!first_arg(reply, DBUS_TYPE_STRUCT, it)) return false;
    DBusMessageIter s;
    dbus_message_iter_recurse(&it, &s);
    Extents e;
    int* fields[] = {&e.x, &e.y, &e.width, &e.height};
    for (int* f : fields) {
        if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_INT32) return false;
        dbus_int32_t v = 0;
        dbus_message_iter_get_basic(&s, &v);
        *f = v;
        dbus_message_iter_next(&s);
    }
    out = e;
    return true;
}

CacheItems read_cache_items(DBusMessage* reply, const std::string& bus) {
    CacheItems items;
    DBusMessageIter it;
    if (!first_arg(reply, DBUS_TYPE_ARRAY, it)) return items;
    DBusMessageIter a;
    dbus_message_iter_recurse(&it, &a);
    while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
        read_item(&a, bus, items);
        dbus_message_iter_next(&a);
    }
    return items;
}

std::optional<std::string> read_text_answer(DBusMessage* reply) {
    DBusMessageIter it;
    std::string out;
    if (!first_arg(reply, it) || !read_string(&it, out)) return std::nullopt;
    return out;
}

std::optional<std::string> read_text_property(DBusMessage* reply) {
    DBusMessageIter v;
    std::string out;
    if (!property_value(reply, v) || !read_string(&v, out)) return std::nullopt;
    return out;
}

std::optional<double> read_number_answer(DBusMessage* reply) {
    DBusMessageIter it;
    double out = 0;
    if (!first_arg(reply, it) || !read_number(&it, out)) return std::nullopt;
    return out;
}

std::optional<bool> read_bool_answer(DBusMessage* reply) {
    DBusMessageIter it;
    if (!first_arg(reply, DBUS_TYPE_BOOLEAN, it)) return std::nullopt;
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(&it, &b);
    return b != FALSE;
}

std::optional<std::size_t> read_array_length(DBusMessage* reply, std::size_t limit) {
    DBusMessageIter it;
    if (!first_arg(reply, DBUS_TYPE_ARRAY, it)) return std::nullopt;
    DBusMessageIter a;
    dbus_message_iter_recurse(&it, &a);
    std::size_t count = 0;
    while (count < limit && dbus_message_iter_get_arg_type(&a) != DBUS_TYPE_INVALID) {
        ++count;
        dbus_message_iter_next(&a);
    }
    return count;
}

std::optional<Change> read_change(DBusMessage* signal) {
    if (!signal || dbus_message_get_type(signal) != DBUS_MESSAGE_TYPE_SIGNAL) return std::nullopt;
    const char* iface = dbus_message_get_interface(signal);
    const char* member = dbus_message_get_member(signal);
    const char* sender = dbus_message_get_sender(signal);
    const char* path = dbus_message_get_path(signal);
    constexpr std::string_view kEvents = "org.a11y.atspi.Event.";
    if (!iface || !member || !sender || !path || !std::string_view(iface).starts_with(kEvents)) return std::nullopt;
    using Scope = Change::Scope;
    Change c{sender, path, Scope::application};
    const std::string_view kind = std::string_view(iface).substr(kEvents.size());
    const std::string_view what = member;
    std::string detail;
    DBusMessageIter it;
    if (dbus_message_iter_init(signal, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING)
        read_whole_string(&it, detail);
    auto one_of = [&](std::initializer_list<std::string_view> names) {
        return std::ranges::find(names, std::string_view(detail)) != names.end();
    };
    if (kind == "Focus") {
        c.scope = Scope::object;
    } else if (kind == "Object") {
        if (what == "TextChanged" || what == "TextCaretMoved" || what == "TextSelectionChanged" ||
            what == "TextAttributesChanged")
            c.scope = Scope::object;
        else if (what == "PropertyChange" && one_of({"accessible-name", "accessible-description"}))
            c.scope = Scope::object;
        else if (what == "StateChanged")
            c.scope = one_of({"focused", "checked", "pressed", "selected", "armed", "indeterminate"}) ? Scope::object
                                                                                                     : Scope::subtree;
        else if (what == "BoundsChanged" || what == "ChildrenChanged" || what == "VisibleDataChanged")
            c.scope = Scope::subtree;
    }
    return c;
}

}  // namespace ovrin::linuxsys
