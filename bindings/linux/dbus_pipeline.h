// Requests on a D-Bus connection, many in flight at once or one at a time, with the time
// spent waiting on each destination bounded. Knows nothing of what the requests mean:
// the caller builds them and reads the replies. Every destination is taken to be
// untrusted: it may answer slowly, never, or with anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

struct DBusConnection;
struct DBusMessage;
struct DBusPendingCall;

namespace ovrin::linuxsys {

// Whether a bus name and an object path are well-formed, so that a request may name them
// (libdbus aborts the process when asked to build a request to a malformed one).
[[nodiscard]] bool valid_bus_name(const std::string& name);
[[nodiscard]] bool valid_object_path(const std::string& path);

struct MessageUnref {
    void operator()(DBusMessage* m) const;
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A method call, or none when the destination or path is malformed.
[[nodiscard]] Message method_call(const std::string& dest, const std::string& path, const char* iface,
                                  const char* member);

// The bus daemon itself, which answers for the connections on its bus.
inline constexpr const char* kBusDaemon = "org.freedesktop.DBus";
inline constexpr const char* kBusPath = "/org/freedesktop/DBus";

// Asks the bus daemon for the process behind a bus name; none for a malformed name.
[[nodiscard]] Message process_id_request(const std::string& bus);

// Whether an error name says the request was not answered in time.
[[nodiscard]] bool is_timeout(std::string_view error_name);

// A request's outcome: the reply (a method return or an error), or nothing when it timed
// out or could not be sent. The reply belongs to whoever delivers the outcome.
struct Outcome {
    DBusMessage* reply = nullptr;
    bool timed_out = false;
    [[nodiscard]] bool is_error() const;
    [[nodiscard]] std::string error_name() const;
};

using Clock = std::chrono::steady_clock;

// The time spent waiting for each destination's answers. Every wait on a request to a
// destination is charged to it, however many of its answers come in between, so one
// that answers slowly but steadily runs out as surely as one that stopped. One that
// answered all it was asked (a whole read, a single request) is settled and starts
// afresh: a program that asks well-behaved destinations again and again (a batch, the
// explorer) does not run them out over its life.
class WaitBudget {
public:
    explicit WaitBudget(std::chrono::milliseconds limit) : limit_(limit) {}

    [[nodiscard]] Clock::duration left(const std::string& dest) const;
    [[nodiscard]] bool used_up(const std::string& dest) const { return left(dest) == Clock::duration::zero(); }
    void spend(const std::string& dest, Clock::duration d) { spent_[dest] += d; }
    void settle(const std::string& dest) { spent_.erase(dest); }
    // Milliseconds for a library call that waits on `dest`: what is left, at least 1.
    [[nodiscard]] int left_ms(const std::string& dest) const;

private:
    Clock::duration limit_;
    std::unordered_map<std::string, Clock::duration> spent_;
};

// Keeps up to `window` requests outstanding on one connection until every request (and
// those their handlers add) is answered. The time waited is charged to every destination
// with a request in flight; one whose time is used up is told that its requests, those
// in flight and those still waiting, timed out: it costs the run at most its time, and
// the others are still answered to the end. Single-threaded: the handlers run on the
// caller's thread between reads.
class Pipeline {
public:
    using Handler = std::function<void(const Outcome&)>;

    Pipeline(DBusConnection* c, std::size_t window, WaitBudget& budget)
        : c_(c), window_(window ? window : 1), budget_(budget) {}
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // A request that could not be built is answered at once, as one to an object that is
    // not there.
    void submit(Message m, Handler h);

    // False when some answers never came (the unanswered requests were told so).
    bool run();

private:
    struct Waiting {
        Message message;
        Handler handler;
    };
    struct InFlight {
        DBusPendingCall* pending;
        std::string destination;
        Handler handler;
    };

    void expire_used_up(const std::set<std::string>& candidates);
    void expire_all();

    DBusConnection* c_;
    std::size_t window_;
    WaitBudget& budget_;
    std::deque<Waiting> queue_;
    std::vector<InFlight> flight_;
};

// Opens a private connection to a message bus and says hello, both within the timeout
// (the library's own hello would wait its default 25 s on a bus that does not answer).
// `what` names the bus in the error, `hint` says what to start.
[[nodiscard]] Result<DBusConnection*> open_bus(const std::string& address, int timeout_ms, std::string_view what,
                                               std::string_view hint);
void close_bus(DBusConnection* c);

// Why a single request got no method return: the error's name and text.
struct CallError {
    std::string name;
    std::string text;
};

// One request, waited for no longer than `dest` has left in `budget` (charged to it); a
// destination that answers is settled. The reply is a method return.
[[nodiscard]] std::expected<Message, CallError> call_within(DBusConnection* c, WaitBudget& budget,
                                                            const std::string& dest, Message m);

}  // namespace ovrin::linuxsys
