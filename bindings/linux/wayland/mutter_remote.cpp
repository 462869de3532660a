#include "mutter_remote.h"

#include <dbus/dbus.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"

namespace ovrin::wayland {

namespace {

constexpr const char* kRemoteDesktopBus = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteDesktopIface = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteSessionIface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCastBus = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScreenCastIface = "org.gnome.Mutter.ScreenCast";
constexpr const char* kCastSessionIface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamIface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Longest string taken from mutter (object paths, the session id, error texts).
constexpr std::size_t kMaxString = 256;

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Appends an a{sv} with string values only (all this side ever sends).
void append_string_dict(DBusMessage* m, std::span<const std::pair<const char*, std::string>> entries) {
    DBusMessageIter iter;
    DBusMessageIter dict;
    dbus_message_iter_init_append(m, &iter);
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &dict);
    for (const auto& [key, value] : entries) {
        DBusMessageIter entry;
        DBusMessageIter variant;
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
        const char* v = value.c_str();
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &v);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(&iter, &dict);
}

// A "(ii)" inside a variant, as the stream's position and size are.
std::optional<std::pair<std::int32_t, std::int32_t>> int_pair(DBusMessageIter* variant) {
    if (dbus_message_iter_get_arg_type(variant) != DBUS_TYPE_STRUCT) return std::nullopt;
    DBusMessageIter s;
    dbus_message_iter_recurse(variant, &s);
    std::int32_t a = 0;
    std::int32_t b = 0;
    if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_INT32) return std::nullopt;
    dbus_message_iter_get_basic(&s, &a);
    if (!dbus_message_iter_next(&s) || dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_INT32) return std::nullopt;
    dbus_message_iter_get_basic(&s, &b);
    if (dbus_message_iter_next(&s)) return std::nullopt;
    return std::pair{a, b};
}

}  // namespace

std::string mutter_text(const char* text) {
    std::string s = utf8_lossy(text ? std::string_view(text) : std::string_view());
    s = std::string(utf8_prefix(s, kMaxString));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

Result<std::string> mutter_object_path(DBusMessage* reply, std::string_view what) {
    if (std::strcmp(dbus_message_get_signature(reply), "o") != 0)
        return fail(Error::platform(fmt::format("mutter answered {} with the wrong type", what)));
    DBusMessageIter it;
    dbus_message_iter_init(reply, &it);
    const char* value = nullptr;
    dbus_message_iter_get_basic(&it, &value);
    const std::string_view v = value ? value : "";
    if (v.empty() || v.size() > kMaxString)
        return fail(Error::platform(fmt::format("mutter answered {} with an empty or overlong name", what)));
    return std::string(v);
}

Result<std::string> mutter_session_id(DBusMessage* reply) {
    DBusMessageIter it;
    DBusMessageIter v;
    if (std::strcmp(dbus_message_get_signature(reply), "v") != 0 || !dbus_message_iter_init(reply, &it))
        return fail(Error::platform("mutter answered SessionId with the wrong type"));
    dbus_message_iter_recurse(&it, &v);
    if (dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_STRING)
        return fail(Error::platform("mutter answered SessionId with the wrong type"));
    const char* id = nullptr;
    dbus_message_iter_get_basic(&v, &id);
    const std::string_view sid = id ? id : "";
    if (sid.empty() || sid.size() > kMaxString) return fail(Error::platform("mutter gave an empty or overlong session id"));
    return std::string(sid);
}

Result<Rect> mutter_stream_area(DBusMessage* reply) {
    const auto wrong = [] { return fail(Error::platform("mutter answered the stream's Parameters with the wrong type")); };
    DBusMessageIter it;
    DBusMessageIter v;
    DBusMessageIter dict;
    if (std::strcmp(dbus_message_get_signature(reply), "v") != 0 || !dbus_message_iter_init(reply, &it))
        return wrong();
    dbus_message_iter_recurse(&it, &v);
    if (dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_ARRAY || dbus_message_iter_get_element_type(&v) != DBUS_TYPE_DICT_ENTRY)
        return wrong();
    // Plain pairs and a flag, not optionals: GCC's optimiser warns of the optionals'
    // contents as maybe uninitialised. A position that is no (ii) counts as the origin.
    std::pair<std::int32_t, std::int32_t> position{0, 0};
    std::pair<std::int32_t, std::int32_t> size{0, 0};
    bool sized = false;
    dbus_message_iter_recurse(&v, &dict);
    for (int n = 0; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY && n < 64; ++n) {
        DBusMessageIter entry;
        DBusMessageIter value;
        dbus_message_iter_recurse(&dict, &entry);
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            if (dbus_message_iter_next(&entry) && dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&entry, &value);
                if (key && std::strcmp(key, "position") == 0) position = int_pair(&value).value_or(std::pair{0, 0});
                if (key && std::strcmp(key, "size") == 0) {
                    const auto got = int_pair(&value);
                    sized = got.has_value();
                    size = got.value_or(std::pair{0, 0});
                }
            }
        }
        dbus_message_iter_next(&dict);
    }
    if (!sized || size.first <= 0 || size.second <= 0 || size.first > 65536 || size.second > 65536)
        return fail(Error::platform("mutter gave the monitor stream no usable size"));
    const auto at = position;
    // Compared as a range: the absolute value of the most negative int is undefined.
    constexpr std::int32_t kFar = 1 << 20;
    if (at.first < -kFar || at.first > kFar || at.second < -kFar || at.second > kFar)
        return fail(Error::platform("mutter gave the monitor stream an unusable position"));
    return Rect{at.first, at.second, size.first, size.second};
}

std::string mutter_places_unknown() {
    return "window positions are unknown on this GNOME session: mutter tells other programs "
           "nothing of where windows are, so input at an element's place cannot be aimed; "
           "use accessibility actions (click by reference presses, type sets text), or run "
           "the program maximized or fullscreen";
}

struct MutterSession::State {
    DBusConnection* bus = nullptr;
    int timeout_ms = 5000;
    std::string remote;   // the remote-desktop session's object path
    std::string cast;     // the linked screen cast session's
    std::string stream;   // the monitor stream's
    Rect monitor;
    bool started = false;
    std::string broken;   // once set, every call fails with it

    ~State() {
        if (!bus) return;
        if (started && broken.empty()) (void)call(kRemoteDesktopBus, remote, kRemoteSessionIface, "Stop", nullptr);
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }

    // Calls a method and waits for its answer. `args` appends the arguments.
    template <class Args>
    Result<Message> call(const char* dest, const std::string& path, const char* iface, const char* member,
                         Args args) {
        if (!broken.empty()) return fail(Error::platform(broken));
        if (!dbus_validate_path(path.c_str(), nullptr))
            return fail(Error::platform("mutter named a malformed object path"));
        Message m(dbus_message_new_method_call(dest, path.c_str(), iface, member));
        if (!m) return fail(Error::platform("out of memory building a D-Bus request"));
        if constexpr (!std::is_same_v<Args, std::nullptr_t>) args(m.get());
        DBusError err;
        dbus_error_init(&err);
        Message reply(dbus_connection_send_with_reply_and_block(bus, m.get(), timeout_ms, &err));
        if (!reply) {
            const std::string name = mutter_text(err.name);
            const std::string text = mutter_text(err.message);
            dbus_error_free(&err);
            if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT)
                return fail(Error::timeout(timeout_ms / 1000.0, std::string("mutter did not answer ") + member));
            if (!dbus_connection_get_is_connected(bus)) broken = "the session bus went away";
            return fail(Error::platform(std::string("mutter refused ") + member + ": " + text + " (" + name + ")"));
        }
        return reply;
    }

    // A property's value (a variant the caller checks).
    Result<Message> get_property(const char* dest, const std::string& path, const char* iface, const char* name) {
        return call(dest, path, kProperties, "Get", [&](DBusMessage* m) {
            dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        });
    }
};

namespace {

// The remote-desktop session's id (needed to link the screen cast to it).
Result<std::string> session_id(MutterSession::State& s) {
    auto reply = TRY(s.get_property(kRemoteDesktopBus, s.remote, kRemoteSessionIface, "SessionId"));
    return mutter_session_id(reply.get());
}

// The stream's place and size in the layout, from its Parameters.
Result<Rect> stream_area(MutterSession::State& s) {
    auto reply = TRY(s.get_property(kScreenCastBus, s.stream, kStreamIface, "Parameters"));
    return mutter_stream_area(reply.get());
}

}  // namespace

std::optional<std::string> mutter_unusable(std::chrono::milliseconds timeout) {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    if (!bus) {
        std::string why = "no session bus: " + mutter_text(err.message);
        dbus_error_free(&err);
        return why;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner"));
    const char* name = kRemoteDesktopBus;
    dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    Message reply(dbus_connection_send_with_reply_and_block(bus, m.get(), static_cast<int>(timeout.count()), &err));
    dbus_bool_t has = FALSE;
    const bool answered = reply && std::strcmp(dbus_message_get_signature(reply.get()), "b") == 0 &&
                          dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID);
    dbus_error_free(&err);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    if (!answered) return "the session bus did not answer";
    if (!has) return "no GNOME compositor (mutter's org.gnome.Mutter.RemoteDesktop) on the session bus";
    return std::nullopt;
}

Result<std::unique_ptr<MutterSession>> MutterSession::connect(std::chrono::milliseconds call_timeout) {
    auto s = std::make_unique<State>();
    s->timeout_ms = static_cast<int>(std::max<std::int64_t>(1, call_timeout.count()));
    DBusError err;
    dbus_error_init(&err);
    s->bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    if (!s->bus) {
        std::string why = "no session bus to reach mutter on: " + mutter_text(err.message);
        dbus_error_free(&err);
        return fail(Error::unsupported(why));
    }
    dbus_connection_set_exit_on_disconnect(s->bus, FALSE);
    if (auto why = mutter_unusable(call_timeout)) return fail(Error::unsupported(*why));

    auto created = TRY(s->call(kRemoteDesktopBus, kRemoteDesktopPath, kRemoteDesktopIface, "CreateSession", nullptr));
    s->remote = TRY(mutter_object_path(created.get(), "CreateSession"));
    const std::string id = TRY(session_id(*s));

    const std::pair<const char*, std::string> link[] = {{"remote-desktop-session-id", id}};
    auto cast = TRY(s->call(kScreenCastBus, kScreenCastPath, kScreenCastIface, "CreateSession",
                            [&](DBusMessage* m) { append_string_dict(m, link); }));
    s->cast = TRY(mutter_object_path(cast.get(), "ScreenCast.CreateSession"));

    // An empty connector records the primary monitor.
    auto stream = TRY(s->call(kScreenCastBus, s->cast, kCastSessionIface, "RecordMonitor", [](DBusMessage* m) {
        const char* connector = "";
        dbus_message_append_args(m, DBUS_TYPE_STRING, &connector, DBUS_TYPE_INVALID);
        append_string_dict(m, {});
    }));
    s->stream = TRY(mutter_object_path(stream.get(), "RecordMonitor"));

    auto started = s->call(kRemoteDesktopBus, s->remote, kRemoteSessionIface, "Start", nullptr);
    if (!started)
        return fail(Error::unsupported("mutter could not start its remote-desktop session (its screen cast needs "
                                       "pipewire running on the session): " +
                                       started.error().text));
    s->started = true;
    s->monitor = TRY(stream_area(*s));
    // mutter adds the session's virtual keyboard to its seat in the background, and a key
    // sent before that is done is lost (the first character of a text went missing): a
    // lone Shift, which no program acts on, and a moment let it settle first.
    constexpr Keysym kShiftL = 0xffe1;
    auto session = std::unique_ptr<MutterSession>(new MutterSession(std::move(s)));
    TRY(session->key(kShiftL, true));
    TRY(session->key(kShiftL, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return session;
}

MutterSession::MutterSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
MutterSession::~MutterSession() = default;

Rect MutterSession::monitor() const { return state_->monitor; }

Result<void> MutterSession::pointer_move(double x, double y) {
    auto& s = *state_;
    const Rect& r = s.monitor;
    if (!std::isfinite(x) || !std::isfinite(y) || x < r.x || y < r.y || x >= r.x + r.width || y >= r.y + r.height)
        return fail(Error::platform("the point (" + std::to_string(static_cast<long long>(std::isfinite(x) ? x : -1)) +
                                    ", " + std::to_string(static_cast<long long>(std::isfinite(y) ? y : -1)) +
                                    ") is outside the monitor mutter drives"));
    const double sx = x - r.x;
    const double sy = y - r.y;
    TRY(s.call(kRemoteDesktopBus, s.remote, kRemoteSessionIface, "NotifyPointerMotionAbsolute", [&](DBusMessage* m) {
        const char* stream = s.stream.c_str();
        dbus_message_append_args(m, DBUS_TYPE_STRING, &stream, DBUS_TYPE_DOUBLE, &sx, DBUS_TYPE_DOUBLE, &sy,
                                 DBUS_TYPE_INVALID);
    }));
    return {};
}

Result<void> MutterSession::pointer_button(Button button, bool down) {
    auto& s = *state_;
    const std::int32_t code = static_cast<std::int32_t>(button);
    const dbus_bool_t state = down ? TRUE : FALSE;
    TRY(s.call(kRemoteDesktopBus, s.remote, kRemoteSessionIface, "NotifyPointerButton", [&](DBusMessage* m) {
        dbus_message_append_args(m, DBUS_TYPE_INT32, &code, DBUS_TYPE_BOOLEAN, &state, DBUS_TYPE_INVALID);
    }));
    return {};
}

Result<void> MutterSession::scroll(std::int32_t vertical_steps, std::int32_t horizontal_steps) {
    auto& s = *state_;
    // Axis 0 is vertical, 1 horizontal.
    for (const auto& turn : {std::pair<std::uint32_t, std::int32_t>{0, vertical_steps}, {1, horizontal_steps}}) {
        // Named copies: the D-Bus call takes their addresses, and a lambda may not capture
        // a structured binding on every compiler the project builds with.
        std::uint32_t axis = turn.first;
        std::int32_t steps = turn.second;
        if (steps == 0) continue;
        TRY(s.call(kRemoteDesktopBus, s.remote, kRemoteSessionIface, "NotifyPointerAxisDiscrete", [&](DBusMessage* m) {
            dbus_message_append_args(m, DBUS_TYPE_UINT32, &axis, DBUS_TYPE_INT32, &steps, DBUS_TYPE_INVALID);
        }));
    }
    return {};
}

Result<void> MutterSession::key(Keysym key, bool down) {
    auto& s = *state_;
    if (key > 0xffffffffUL) return fail(Error::platform("keysym out of range"));
    const std::uint32_t sym = static_cast<std::uint32_t>(key);
    const dbus_bool_t state = down ? TRUE : FALSE;
    TRY(s.call(kRemoteDesktopBus, s.remote, kRemoteSessionIface, "NotifyKeyboardKeysym", [&](DBusMessage* m) {
        dbus_message_append_args(m, DBUS_TYPE_UINT32, &sym, DBUS_TYPE_BOOLEAN, &state, DBUS_TYPE_INVALID);
    }));
    return {};
}

Result<void> MutterSession::press_key(Keysym k, std::span<const Keysym> modifiers) {
    std::size_t held = 0;
    Result<void> outcome{};
    for (; held < modifiers.size(); ++held) {
        outcome = key(modifiers[held], true);
        if (!outcome) break;
    }
    if (outcome) {
        outcome = key(k, true);
        if (outcome) outcome = key(k, false);
    }
    // Whatever happened, no modifier stays held.
    while (held > 0) (void)key(modifiers[--held], false);
    return outcome;
}

Result<void> MutterSession::type_text(std::string_view utf8, TypePacing pacing) {
    for (const char32_t c : decode_utf8(utf8)) {
        const Keysym sym = x11::keysym_of_char(c);
        TRY(key(sym, true));
        std::this_thread::sleep_for(pacing.after_press);
        TRY(key(sym, false));
        std::this_thread::sleep_for(pacing.after_release);
    }
    return {};
}

}  // namespace ovrin::wayland
