// `ovrin mcp`: the Model Context Protocol served over a pipe, one JSON-RPC message per
// line. The reading thread answers the protocol's own requests at once; tool calls run
// one at a time on a worker thread against one platform kept for the session, so that
// a `notifications/cancelled` can stop a call that waits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <streambuf>
#include <string_view>

#include "app/snapshot.h"
#include "cli/mcp/jsonrpc.h"
#include "core/platform.h"
#include "native/services.h"

namespace ovrin::cli::mcp {

// The protocol versions spoken, newest first: an `initialize` naming one of them gets
// it back, any other gets the first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                         "2024-10-07"};

// A platform and the desktop's services, as the composition builds them.
struct Served {
    std::unique_ptr<Platform> platform;
    std::shared_ptr<sys::DesktopServices> tools;
};
using Compose = std::function<Served()>;

struct ServerOptions {
    std::chrono::duration<double> timeout{5};  // a call's timeout unless it gives its own
    // Where the session's references go: a named session's store (`--session`), or, when
    // none, the session's own in memory, which no other session or process can change.
    RefsStore* refs = nullptr;
};

// One session of the protocol: its own references (unless the options name a store),
// its own platform, and one worker that runs its tool calls one after another, in the
// order they came. Every transport makes one per session (stdio: one for the process).
class Session {
public:
    // Gets each outgoing message; called from one thread at a time, either the one
    // calling handle() (the protocol's own answers) or the worker (tool results).
    using Send = std::function<void(const json&)>;
    Session(Send send, Compose compose, const ServerOptions& options);
    ~Session();  // close()
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A message from the client: the protocol's own requests are answered at once, tool
    // calls queued, a notifications/cancelled stops the call it names.
    void handle(const Message& m);
    void reply(const json& message);
    // Lets the calls already taken finish, then ends the worker.
    void close();
    // No call waiting or running is answered any more (the session is being ended).
    void cancel_all();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Serves until `in` ends, then lets the calls already taken finish and returns 0.
// `send` gets each outgoing message as one line without its line feed; it is called from
// one thread at a time. `compose` is called for the first call and again whenever the
// platform may no longer answer as a fresh one would (see server.cpp).
int serve(std::streambuf& in, const std::function<void(std::string_view)>& send, const Compose& compose,
          const ServerOptions& options);

}  // namespace ovrin::cli::mcp
