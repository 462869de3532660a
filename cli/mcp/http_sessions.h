// The sessions of `ovrin mcp --http` apart from the transport: each HTTP session is a
// Session of its own, and each request waits for the answer its Session sends back.
// Answers are matched to requests by id, so requests of one session may arrive over
// several connections at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/mcp/jsonrpc.h"
#include "cli/mcp/server.h"

namespace ovrin::cli::mcp {

// One request waiting for its answer from the session's worker.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<json> answer;
    bool ended = false;  // no answer will come: cancelled, or the session is gone

    // Gives the answer, or (nullopt) ends the wait without one; only the first call counts.
    void finish(std::optional<json> a);
    // The answer, or nothing when the request was ended without one.
    std::optional<json> wait();
};

struct HttpSession {
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Waiter>> waiting;  // by the request id's JSON text
    std::atomic<Clock::rep> last_used{Clock::now().time_since_epoch().count()};
    std::atomic<int> busy{0};  // requests being served
    // A Session takes its messages from one thread at a time (its parser is its own), as
    // from a pipe; requests of one session may come over several connections at once.
    std::mutex handling;
    std::unique_ptr<Session> session;  // last: ended (its worker joined) before the rest

    bool ended = false;  // under `handling`: no message is taken any more

    // False when the session has ended meanwhile.
    [[nodiscard]] bool handle(const Message& m);
    // An outgoing message: the answer some request waits for. The server sends nothing
    // unasked, so a message nobody waits for (the request was cancelled) is dropped.
    void route(const json& message);
    // Registers a request; nullptr when one with the same id is still waiting.
    std::shared_ptr<Waiter> expect(const json& id);
    // Ends the wait of the request with this id, without an answer.
    void end_request(const json& id);
    // Ends every wait, without an answer.
    void end_all();
    void touch() { last_used = Clock::now().time_since_epoch().count(); }
};

}  // namespace ovrin::cli::mcp
