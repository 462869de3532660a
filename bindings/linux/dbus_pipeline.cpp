#include "linuxsys/dbus_pipeline.h"

#include <algorithm>
#include <utility>

#include <dbus/dbus.h>
#include <fmt/format.h>

namespace ovrin::linuxsys {

namespace {

// One DBusError, freed whatever happens.
struct BusError {
    DBusError e;
    BusError() { dbus_error_init(&e); }
    ~BusError() { dbus_error_free(&e); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    std::string name() const { return e.name ? e.name : ""; }
    std::string text() const { return e.message ? e.message : ""; }
};

std::string destination(DBusMessage* m) {
    const char* to = dbus_message_get_destination(m);
    return to ? to : "";
}

}  // namespace

// The checking forms, which report through an error; the others assert.
bool valid_bus_name(const std::string& name) {
    BusError err;
    return dbus_validate_bus_name(name.c_str(), &err.e);
}

bool valid_object_path(const std::string& path) {
    BusError err;
    return dbus_validate_path(path.c_str(), &err.e);
}

void MessageUnref::operator()(DBusMessage* m) const { dbus_message_unref(m); }

Message method_call(const std::string& dest, const std::string& path, const char* iface, const char* member) {
    if (!valid_bus_name(dest) || !valid_object_path(path)) return nullptr;
    return Message(dbus_message_new_method_call(dest.c_str(), path.c_str(), iface, member));
}

Message process_id_request(const std::string& bus) {
    if (!valid_bus_name(bus)) return nullptr;
    Message m(dbus_message_new_method_call(kBusDaemon, kBusPath, kBusDaemon, "GetConnectionUnixProcessID"));
    const char* name = bus.c_str();
    if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) return nullptr;
    return m;
}

bool is_timeout(std::string_view error_name) {
    return error_name == DBUS_ERROR_NO_REPLY || error_name == DBUS_ERROR_TIMEOUT ||
           error_name == "org.freedesktop.DBus.Error.TimedOut";
}

bool Outcome::is_error() const { return !reply || dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR; }

std::string Outcome::error_name() const {
    if (!reply) return timed_out ? DBUS_ERROR_NO_REPLY : DBUS_ERROR_DISCONNECTED;
    const char* n = dbus_message_get_error_name(reply);
    return n ? n : "";
}

Clock::duration WaitBudget::left(const std::string& dest) const {
    const auto spent = spent_.find(dest);
    const Clock::duration used = spent == spent_.end() ? Clock::duration::zero() : spent->second;
    return used >= limit_ ? Clock::duration::zero() : limit_ - used;
}

int WaitBudget::left_ms(const std::string& dest) const {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left(dest)).count();
    return static_cast<int>(std::clamp<long long>(ms, 1, 24LL * 3600 * 1000));
}

Pipeline::~Pipeline() {
    for (auto& f : flight_) {
        dbus_pending_call_cancel(f.pending);
        dbus_pending_call_unref(f.pending);
    }
}

void Pipeline::submit(Message m, Handler h) {
    if (!m) return h(Outcome{});
    queue_.push_back({std::move(m), std::move(h)});
}

bool Pipeline::run() {
    bool all_answered = true;
    while (!queue_.empty() || !flight_.empty()) {
        while (flight_.size() < window_ && !queue_.empty()) {
            Waiting w = std::move(queue_.front());
            queue_.pop_front();
            const std::string to = destination(w.message.get());
            if (budget_.used_up(to)) {
                all_answered = false;
                w.handler(Outcome{nullptr, true});
                continue;
            }
            DBusPendingCall* pending = nullptr;
            if (!dbus_connection_send_with_reply(c_, w.message.get(), &pending, budget_.left_ms(to)) || !pending) {
                w.handler(Outcome{});
                continue;
            }
            flight_.push_back({pending, to, std::move(w.handler)});
        }
        if (flight_.empty()) continue;
        // Waited no longer than the least time left to a destination in flight.
        std::set<std::string> waited_on;
        Clock::duration wait = std::chrono::seconds(1);
        for (const InFlight& f : flight_)
            if (waited_on.insert(f.destination).second) wait = std::min(wait, budget_.left(f.destination));
        if (wait <= Clock::duration::zero()) {
            expire_used_up(waited_on);
            all_answered = false;
            continue;
        }
        const auto started = Clock::now();
        const bool connected = dbus_connection_read_write(
            c_, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        const auto waited = Clock::now() - started;
        for (const std::string& bus : waited_on) budget_.spend(bus, waited);
        if (!connected) {
            expire_all();
            return false;
        }
        while (dbus_connection_dispatch(c_) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        for (std::size_t i = 0; i < flight_.size();) {
            if (!dbus_pending_call_get_completed(flight_[i].pending)) {
                ++i;
                continue;
            }
            InFlight done = std::move(flight_[i]);
            flight_[i] = std::move(flight_.back());
            flight_.pop_back();
            Outcome o{dbus_pending_call_steal_reply(done.pending), false};
            dbus_pending_call_unref(done.pending);
            done.handler(o);
            if (o.reply) dbus_message_unref(o.reply);
        }
    }
    return all_answered;
}

// The requests in flight to destinations whose time is used up, and those waiting
// for the same destinations.
void Pipeline::expire_used_up(const std::set<std::string>& candidates) {
    std::set<std::string> stalled;
    for (const std::string& bus : candidates)
        if (budget_.used_up(bus)) stalled.insert(bus);
    std::vector<Handler> dropped;
    std::vector<InFlight> kept_flight;
    for (InFlight& f : flight_) {
        if (!stalled.contains(f.destination)) {
            kept_flight.push_back(std::move(f));
            continue;
        }
        dbus_pending_call_cancel(f.pending);
        dbus_pending_call_unref(f.pending);
        dropped.push_back(std::move(f.handler));
    }
    flight_ = std::move(kept_flight);
    std::deque<Waiting> kept;
    for (Waiting& w : queue_) {
        if (stalled.contains(destination(w.message.get())))
            dropped.push_back(std::move(w.handler));
        else
            kept.push_back(std::move(w));
    }
    queue_ = std::move(kept);
    for (auto& h : dropped) h(Outcome{nullptr, true});
}

void Pipeline::expire_all() {
    std::vector<InFlight> flight = std::move(flight_);
    flight_.clear();
    for (auto& f : flight) {
        dbus_pending_call_cancel(f.pending);
        dbus_pending_call_unref(f.pending);
        f.handler(Outcome{nullptr, true});
    }
    // Nor is anything sent that the handlers ask for: the connection is gone.
    while (!queue_.empty()) {
        std::deque<Waiting> queue = std::exchange(queue_, {});
        for (auto& w : queue) w.handler(Outcome{nullptr, true});
    }
}

Result<DBusConnection*> open_bus(const std::string& address, int timeout_ms, std::string_view what,
                                 std::string_view hint) {
    BusError err;
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &err.e);
    if (!c) return fail(Error::platform(
            fmt::format("cannot connect to the {} at {}: {}; {}", what, address, err.text(), hint)));
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    Message hello(dbus_message_new_method_call(kBusDaemon, kBusPath, kBusDaemon, "Hello"));
    DBusMessage* reply = hello ? dbus_connection_send_with_reply_and_block(c, hello.get(), timeout_ms, &err.e) : nullptr;
    if (!reply) {
        close_bus(c);
        return fail(Error::platform(
            fmt::format("the {} at {} does not answer: {}; {}", what, address, err.text(), hint)));
    }
    dbus_message_unref(reply);
    return c;
}

void close_bus(DBusConnection* c) {
    if (!c) return;
    dbus_connection_close(c);
    dbus_connection_unref(c);
}

std::expected<Message, CallError> call_within(DBusConnection* c, WaitBudget& budget, const std::string& dest,
                                              Message m) {
    BusError err;
    const auto started = Clock::now();
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m.get(), budget.left_ms(dest), &err.e);
    budget.spend(dest, Clock::now() - started);
    if (!reply) return std::unexpected(CallError{err.name(), err.text()});
    budget.settle(dest);
    return Message(reply);
}

}  // namespace ovrin::linuxsys
