// What the AT-SPI client's parts share: its state (the connection, what it remembers
// of applications, their time) and the small request helpers. Only the client's own
// sources include this.
#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include "linuxsys/atspi_client.h"
#include "linuxsys/dbus_pipeline.h"

#include <dbus/dbus.h>

namespace ovrin::linuxsys {

inline constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A number an application gave, as an integer of type T; none when out of T's range.
template <class T>
std::optional<T> integer(std::optional<double> v) {
    if (!v || !(*v >= static_cast<double>(std::numeric_limits<T>::min())) ||
        !(*v <= static_cast<double>(std::numeric_limits<T>::max())))
        return std::nullopt;
    return static_cast<T>(*v);
}

// Properties.Get of one property of the object.
[[nodiscard]] Message property_request(const ObjectRef& ref, const char* iface, const char* prop);

// What a failed request means for the element it asked about.
[[nodiscard]] sys::AxCode code_of(std::string_view error_name, sys::AxCode unsupported);

struct AtspiClient::State {
    ClientOptions options;
    DBusConnection* conn = nullptr;
    std::unordered_map<std::string, std::int32_t> pids;
    std::unordered_map<std::string, std::string> names;  // by bus name
    std::set<std::string> unresponsive;
    WaitBudget budget{std::chrono::milliseconds(0)};
    // Applications whose cache answers GetItems (true), or cannot (false).
    std::unordered_map<std::string, bool> items_answer;
    // Whether the application's toolkit is one known to send an event for every change
    // (see AtspiClient::announces_changes), by bus name.
    std::unordered_map<std::string, bool> announces;

    // Change events since they were last taken, once watched. Past the bound every
    // application counts as changed: an application cannot make them take what it likes.
    static constexpr std::size_t kMaxChanges = 4096;
    bool watching = false;
    std::vector<Change> changes;
    bool changes_overflowed = false;

    static DBusHandlerResult on_message(DBusConnection*, DBusMessage* m, void* self) {
        auto* s = static_cast<State*>(self);
        if (auto c = read_change(m)) {
            if (s->changes.size() < kMaxChanges)
                s->changes.push_back(std::move(*c));
            else
                s->changes_overflowed = true;
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    ~State() {
        if (conn && watching) dbus_connection_remove_filter(conn, &State::on_message, this);
        close_bus(conn);
    }

    int timeout_ms() const {
        return static_cast<int>(std::clamp<long long>(options.timeout.count(), 1, 24LL * 3600 * 1000));
    }

    // One request, waited for as long as the application has time left; the reply is a
    // method return.
    sys::AxResult<Message> call(const std::string& bus, Message m, sys::AxCode unsupported) {
        if (!m) return std::unexpected(sys::kAxInvalidElement);
        if (unresponsive.contains(bus)) return std::unexpected(sys::kAxCannotComplete);
        if (budget.used_up(bus)) {
            unresponsive.insert(bus);
            return std::unexpected(sys::kAxCannotComplete);
        }
        auto reply = call_within(conn, budget, bus, std::move(m));
        if (!reply) {
            if (is_timeout(reply.error().name)) unresponsive.insert(bus);
            return std::unexpected(code_of(reply.error().name, unsupported));
        }
        return std::move(*reply);
    }

    sys::AxResult<bool> call_bool(const ObjectRef& r, const char* iface, const char* member, sys::AxCode unsupported,
                                  const std::function<void(DBusMessage*)>& args = {}) {
        Message m = method_call(r.bus, r.path, iface, member);
        if (m && args) args(m.get());
        auto reply = call(r.bus, std::move(m), unsupported);
        if (!reply) return std::unexpected(reply.error());
        const std::optional<bool> answer = read_bool_answer(reply->get());
        if (!answer) return std::unexpected(sys::kAxFailure);
        return *answer;
    }
};

}  // namespace ovrin::linuxsys
