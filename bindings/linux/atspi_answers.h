// What applications answer on the accessibility bus, read from the D-Bus messages
// themselves (no connection needed). Every answer is written by the application, so the
// readers trust nothing in it: a value of the wrong type reads as absent, texts are
// cut to sys::kMaxTextBytes on a character boundary, and an object reference whose bus
// name or object path is malformed is dropped (libdbus aborts the process when asked to
// send to one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "linuxsys/atspi_roles.h"
#include "linuxsys/dbus_pipeline.h"  // valid_bus_name, valid_object_path
#include "native/system.h"


namespace ovrin::linuxsys {

// Characters asked of the Text interface when an object holds more: at most four bytes
// each, so this many always fill the bound on a text (sys::kMaxTextBytes).
inline constexpr std::int32_t kMaxTextCharacters = static_cast<std::int32_t>(sys::kMaxTextBytes);

// An accessible object: the bus name of its application and its object path.
struct ObjectRef {
    std::string bus;
    std::string path;
    friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

struct ObjectRefHash {
    std::size_t operator()(const ObjectRef& r) const;
};

struct Extents {
    int x = 0, y = 0, width = 0, height = 0;
};

// What an object says of itself on the Accessible interface, one property at a time.
struct AccessibleProperties {
    std::string name;
    std::string description;
    std::string accessible_id;
    std::optional<std::int32_t> child_count;
};

// What an application's own cache says of one object.
struct CacheItem {
    std::uint32_t role = 0;
    std::int32_t child_count = -1;  // -1: the application does not say
    std::string name;
    std::string description;
    StateSet states = 0;
    bool text = false;  // it has the Text interface
};
using CacheItems = std::unordered_map<ObjectRef, CacheItem, ObjectRefHash>;

// Each reader takes a reply; anything but a method return of the expected shape reads
// as nothing (false, or an empty optional).

// A list of object references, a(so) (GetChildren, GetMatches, the registry's
// applications): the null object and malformed references are left out.
[[nodiscard]] std::optional<std::vector<ObjectRef>> read_refs_answer(DBusMessage* reply);
// One object reference as the first argument (GetAccessibleAtPoint, GetAccessibleAt);
// absent for the null object.
[[nodiscard]] std::optional<ObjectRef> read_ref_answer(DBusMessage* reply);
// One object reference in a variant (the Parent property); absent for the null object.
[[nodiscard]] std::optional<ObjectRef> read_ref_property(DBusMessage* reply);
[[nodiscard]] bool read_states(DBusMessage* reply, StateSet& out);
[[nodiscard]] bool read_extents(DBusMessage* reply, Extents& out);
// The cache's objects that live on `bus` (an application describes its own objects only).
[[nodiscard]] CacheItems read_cache_items(DBusMessage* reply, const std::string& bus);
// A first argument that is a text (GetText, GetName, the bus address), or one in a
// variant (Properties.Get), cut to sys::kMaxTextBytes.
[[nodiscard]] std::optional<std::string> read_text_answer(DBusMessage* reply);
[[nodiscard]] std::optional<std::string> read_text_property(DBusMessage* reply);
// A first argument that is a number of any D-Bus kind, or one in a variant (GetRole,
// CurrentValue, CharacterCount, a process id).
[[nodiscard]] std::optional<double> read_number_answer(DBusMessage* reply);
[[nodiscard]] std::optional<bool> read_bool_answer(DBusMessage* reply);
// How many entries the array that is the first argument holds (GetActions), at most `limit`.
[[nodiscard]] std::optional<std::size_t> read_array_length(DBusMessage* reply, std::size_t limit);

// What an application's change event says may have changed.
struct Change {
    enum class Scope {
        object,       // the object that sent it: its texts, name, focus, checked state
        subtree,      // that object and everything below it
        application,  // anything of the application's
    };
    std::string bus;   // the sender: the application's unique bus name
    std::string path;  // the object the event is about
    Scope scope = Scope::application;
};

// An AT-SPI event signal (org.a11y.atspi.Event.*) as a change; nothing for any other
// message. An event touches only its own object when what it reports is kept with that
// object alone: its texts, its name or description, its focus and its checked, pressed,
// selected or armed state. A change of place or size, of children, or of any other
// state (showing, sensitive, expanded) may carry what is below the object with it
// (objects in a window of their own move with it without a word). Anything else
// (values, which may scroll content, the parent or role, windows, documents, unknown
// events) may touch any object of the application.
[[nodiscard]] std::optional<Change> read_change(DBusMessage* signal);

}  // namespace ovrin::linuxsys
