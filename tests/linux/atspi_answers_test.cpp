// The readers of AT-SPI answers on messages built here: what an application can put in
// an answer that must never reach a request (malformed or foreign references) or memory
// (texts past the bound).
#include "linuxsys/atspi_answers.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include "core/utf8.h"

namespace ovrin::linuxsys {
namespace {

struct Unref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Reply = std::unique_ptr<DBusMessage, Unref>;

Reply method_return() { return Reply(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN)); }

// A list of references as an application may write it: both parts as plain strings, so
// that nothing checks them on the way.
Reply refs_answer(const std::vector<std::pair<std::string, std::string>>& refs) {
    Reply r = method_return();
    DBusMessageIter it, a, s;
    dbus_message_iter_init_append(r.get(), &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(ss)", &a);
    for (const auto& [bus, path] : refs) {
        const char* b = bus.c_str();
        const char* p = path.c_str();
        dbus_message_iter_open_container(&a, DBUS_TYPE_STRUCT, nullptr, &s);
        dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &b);
        dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &p);
        dbus_message_iter_close_container(&a, &s);
    }
    dbus_message_iter_close_container(&it, &a);
    return r;
}

TEST(AtspiAnswers, MalformedAndNullReferencesAreLeftOut) {
    const Reply r = refs_answer({
        {"not a bus name!", "/org/a11y/atspi/accessible/1"},
        {":1.5", "not a path"},
        {":1.5", "/trailing/"},
        {"", "/org/a11y/atspi/accessible/2"},
        {":1.5", "/org/a11y/atspi/null"},
        {":1.5", "/org/a11y/atspi/accessible/3"},
        {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"},
    });
    const auto refs = read_refs_answer(r.get());
    ASSERT_TRUE(refs);
    const std::vector<ObjectRef> expected = {{":1.5", "/org/a11y/atspi/accessible/3"},
                                             {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}};
    EXPECT_EQ(*refs, expected);
}

TEST(AtspiAnswers, TextsAreCutToTheBoundOnACharacterBoundary) {
    std::string euros;
    for (std::size_t i = 0; i < sys::kMaxTextBytes / 3 + 10; ++i) euros += "\xe2\x82\xac";
    Reply r = method_return();
    const char* s = euros.c_str();
    dbus_message_append_args(r.get(), DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
    const auto text = read_text_answer(r.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), sys::kMaxTextBytes - sys::kMaxTextBytes % 3);
    EXPECT_TRUE(valid_utf8(*text));
    EXPECT_TRUE(euros.starts_with(*text));
}

// One GetItems entry: ((so) object, (so) application, (so) parent, i index, i child
// count, as interfaces, s name, u role, s description, au states).
void append_item(DBusMessageIter* array, const char* bus, const char* path, const char* name,
                 std::vector<const char*> interfaces = {}) {
    DBusMessageIter e, ref, list;
    const char* app_path = "/org/a11y/atspi/accessible/root";
    const dbus_int32_t index = 0, count = 0;
    const dbus_uint32_t role = 43, state = 0;
    const char* description = "";
    dbus_message_iter_open_container(array, DBUS_TYPE_STRUCT, nullptr, &e);
    for (const char* p : {path, app_path, app_path}) {
        dbus_message_iter_open_container(&e, DBUS_TYPE_STRUCT, nullptr, &ref);
        dbus_message_iter_append_basic(&ref, DBUS_TYPE_STRING, &bus);
        dbus_message_iter_append_basic(&ref, DBUS_TYPE_OBJECT_PATH, &p);
        dbus_message_iter_close_container(&e, &ref);
    }
    dbus_message_iter_append_basic(&e, DBUS_TYPE_INT32, &index);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_INT32, &count);
    dbus_message_iter_open_container(&e, DBUS_TYPE_ARRAY, "s", &list);
    for (const char* i : interfaces) dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &i);
    dbus_message_iter_close_container(&e, &list);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &name);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_UINT32, &role);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &description);
    dbus_message_iter_open_container(&e, DBUS_TYPE_ARRAY, "u", &list);
    dbus_message_iter_append_basic(&list, DBUS_TYPE_UINT32, &state);
    dbus_message_iter_close_container(&e, &list);
    dbus_message_iter_close_container(array, &e);
}

TEST(AtspiAnswers, ACacheDescribesOnlyItsOwnApplicationsObjects) {
    Reply r = method_return();
    DBusMessageIter it, a;
    dbus_message_iter_init_append(r.get(), &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)", &a);
    append_item(&a, ":1.5", "/org/a11y/atspi/accessible/1", "Own", {"org.a11y.atspi.Accessible"});
    append_item(&a, ":1.5", "/org/a11y/atspi/accessible/3", "Text", {"org.a11y.atspi.Accessible", "org.a11y.atspi.Text"});
    append_item(&a, ":1.9", "/org/a11y/atspi/accessible/1", "Another program's");
    append_item(&a, "not a bus name!", "/org/a11y/atspi/accessible/2", "Malformed");
    dbus_message_iter_close_container(&it, &a);
    const CacheItems items = read_cache_items(r.get(), ":1.5");
    ASSERT_EQ(items.size(), 2u);
    const CacheItem& own = items.at(ObjectRef{":1.5", "/org/a11y/atspi/accessible/1"});
    EXPECT_EQ(own.name, "Own");
    EXPECT_FALSE(own.text);
    // Which objects have a text is read from their interfaces.
    EXPECT_TRUE(items.at(ObjectRef{":1.5", "/org/a11y/atspi/accessible/3"}).text);
}

// GTK 4 marks what takes input sensitive only; every toolkit's controls read as enabled
// alike, and an insensitive one as not enabled.
TEST(AtspiAnswers, SensitiveReadsAsEnabled) {
    struct Case {
        dbus_uint32_t low_word;
        bool enabled;
    };
    const Case cases[] = {
        {1U << kStateSensitive, true},                              // GTK 4
        {(1U << kStateSensitive) | (1U << kStateEnabled), true},   // GTK 3, Qt, browsers
        {1U << kStateEnabled, true},
        {1U << kStateVisible, false},
    };
    for (const Case& c : cases) {
        Reply r = method_return();
        DBusMessageIter it, a;
        dbus_message_iter_init_append(r.get(), &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "u", &a);
        const dbus_uint32_t high_word = 0;
        dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &c.low_word);
        dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &high_word);
        dbus_message_iter_close_container(&it, &a);
        StateSet states = 0;
        ASSERT_TRUE(read_states(r.get(), states));
        EXPECT_EQ(has_state(states, kStateEnabled), c.enabled) << c.low_word;
    }
}

TEST(AtspiAnswers, AnErrorOrAnAnswerOfAnotherShapeReadsAsNothing) {
    Reply error(dbus_message_new(DBUS_MESSAGE_TYPE_ERROR));
    dbus_message_set_error_name(error.get(), DBUS_ERROR_UNKNOWN_METHOD);
    EXPECT_FALSE(read_refs_answer(error.get()));
    EXPECT_FALSE(read_text_answer(error.get()));
    Reply number = method_return();
    const dbus_uint32_t n = 7;
    dbus_message_append_args(number.get(), DBUS_TYPE_UINT32, &n, DBUS_TYPE_INVALID);
    EXPECT_FALSE(read_refs_answer(number.get()));
    EXPECT_FALSE(read_text_answer(number.get()));
    EXPECT_FALSE(read_ref_property(number.get()));
    EXPECT_EQ(read_number_answer(number.get()), 7.0);
}

// An event signal as an application sends it: interface, member, its detail text.
Reply event_signal(const char* iface, const char* member, const char* detail, const char* sender = ":1.7") {
    Reply r(dbus_message_new_signal("/org/a11y/atspi/accessible/12", iface, member));
    dbus_message_set_sender(r.get(), sender);
    const dbus_int32_t zero = 0;
    dbus_message_append_args(r.get(), DBUS_TYPE_STRING, &detail, DBUS_TYPE_INT32, &zero, DBUS_TYPE_INT32, &zero,
                             DBUS_TYPE_INVALID);
    return r;
}

TEST(AtspiAnswers, AChangeEventTouchesNoMoreThanWhatItCanMove) {
    using Scope = Change::Scope;
    const std::string object = "org.a11y.atspi.Event.Object";
    struct Case {
        std::string iface;
        const char* member;
        const char* detail;
        Scope scope;
    };
    const Case cases[] = {
        {object, "TextChanged", "insert", Scope::object},
        {object, "TextCaretMoved", "", Scope::object},
        {object, "PropertyChange", "accessible-name", Scope::object},
        {object, "StateChanged", "checked", Scope::object},
        {object, "StateChanged", "focused", Scope::object},
        {"org.a11y.atspi.Event.Focus", "Focus", "", Scope::object},
        // What moves, hides or replaces what is below the object.
        {object, "BoundsChanged", "", Scope::subtree},
        {object, "ChildrenChanged", "add", Scope::subtree},
        {object, "StateChanged", "showing", Scope::subtree},
        {object, "StateChanged", "sensitive", Scope::subtree},
        // A value may be a scroll bar's: everything it scrolls moves.
        {object, "PropertyChange", "accessible-value", Scope::application},
        {object, "PropertyChange", "accessible-parent", Scope::application},
        {"org.a11y.atspi.Event.Window", "Activate", "", Scope::application},
        {object, "SomethingNew", "", Scope::application},
    };
    for (const Case& c : cases) {
        const Reply signal = event_signal(c.iface.c_str(), c.member, c.detail);
        const auto change = read_change(signal.get());
        ASSERT_TRUE(change) << c.member << " " << c.detail;
        EXPECT_EQ(change->scope, c.scope) << c.member << " " << c.detail;
        EXPECT_EQ(change->bus, ":1.7");
        EXPECT_EQ(change->path, "/org/a11y/atspi/accessible/12");
    }
    // Signals of other interfaces, and anything but a signal, are no change.
    EXPECT_FALSE(read_change(event_signal("org.a11y.atspi.Registry", "EventListenerRegistered", "x").get()));
    EXPECT_FALSE(read_change(method_return().get()));
    EXPECT_FALSE(read_change(nullptr));
    // A detail that is not text does not make an event lighter than it is.
    Reply bare(dbus_message_new_signal("/org/a11y/atspi/accessible/12", object.c_str(), "StateChanged"));
    dbus_message_set_sender(bare.get(), ":1.7");
    ASSERT_TRUE(read_change(bare.get()));
    EXPECT_EQ(read_change(bare.get())->scope, Scope::subtree);
}

}  // namespace
}  // namespace ovrin::linuxsys
