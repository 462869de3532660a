#include "cli/mcp/server.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/wait.h"
#include "cli/args.h"
#include "cli/handlers.h"
#include "cli/mcp/jsonrpc.h"
#include "cli/mcp/tools.h"
#include "cli/output.h"

namespace ovrin::cli {

RunOutcome handle_mcp(const McpArgs&, const Context&) {
    // Inside batch, standard input is the batch's own and already read to its end.
    return std::unexpected(Failure(Error::platform("mcp runs as a command of its own, not inside batch")));
}

}  // namespace ovrin::cli

namespace ovrin::cli::mcp {
namespace {

// The version line `ovrin --version` prints, without its program name: the parser is
// the one place that knows it.
std::string program_version() {
    ParseResult parsed = parse_args({"ovrin", "--version"});
    std::string text = std::get<ParseExit>(parsed).text;
    if (auto space = text.find(' '); space != std::string::npos) text = text.substr(space + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

json initialize_result(const json& params) {
    std::string_view chosen = kProtocolVersions[0];
    if (params.is_object()) {
        auto asked = params.find("protocolVersion");
        if (asked != params.end() && asked->is_string()) {
            for (std::string_view v : kProtocolVersions)
                if (*asked == v) chosen = v;
        }
    }
    return json{{"protocolVersion", chosen},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "ovrin"}, {"version", program_version()}}},
                {"instructions",
                 "Call snapshot (with app) to see an application's elements with @eN refs, then act on them "
                 "by ref: click, type with selector, get-value. Refs stay valid until the next snapshot."}};
}

struct Job {
    json id;
    std::string tool;
    Command command;
    Seconds timeout{5};
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// What one run of a command gave, with the kind of error it ended in, if any.
struct Attempt {
    Ran ran;
    std::optional<ErrorKind> error;
};

}  // namespace

class Session::Impl {
public:
    Impl(Send send, Compose compose, const ServerOptions& options)
        : send_(std::move(send)), compose_(std::move(compose)), options_(options), worker_([this] { work(); }) {}

    // The reading thread's part: everything but running tools.
    void handle(const Message& m) {
        if (m.method == "notifications/cancelled") return cancel(m.params);
        if (m.notification()) return;  // notifications/initialized and any other news
        if (m.method == "initialize") return reply(result_response(m.id, initialize_result(m.params)));
        if (m.method == "ping") return reply(result_response(m.id, json::object()));
        if (m.method == "tools/list") {
            static const json tools = tool_list(describe_commands());
            return reply(result_response(m.id, json{{"tools", tools}}));
        }
        if (m.method == "tools/call") return take_call(m);
        reply(error_response(m.id, kMethodNotFound, "Method not found: " + m.method));
    }

    void reply(const json& message) {
        std::lock_guard lock(send_mutex_);
        send_(message);
    }

    // End of input: the calls already taken still run, then the worker ends.
    void close() {
        {
            std::lock_guard lock(queue_mutex_);
            if (closed_) return;
            closed_ = true;
        }
        queue_cv_.notify_all();
        worker_.join();
    }

    // The session is ended: no call waiting or running is answered.
    void cancel_all() {
        std::lock_guard lock(queue_mutex_);
        if (running_) running_->second->store(true);
        queue_.clear();
    }

private:
    void take_call(const Message& m) {
        static const CommandShape commands = describe_commands();
        const json& params = m.params;
        auto name = params.is_object() ? params.find("name") : params.end();
        if (!params.is_object() || name == params.end() || !name->is_string())
            return reply(error_response(m.id, kInvalidParams, "Invalid params: tools/call needs a tool name"));
        json arguments = params.value("arguments", json());
        auto line = tool_command_line(commands, name->get<std::string>(), arguments);
        if (!line) return reply(error_response(m.id, kInvalidParams, "Invalid params: " + line.error()));
        ParseResult parsed = parser_.parse(*line);
        if (const auto* exit = std::get_if<ParseExit>(&parsed))
            return reply(error_response(m.id, kInvalidParams, "Invalid params: " + exit->message));
        Cli cli = std::get<Cli>(std::move(parsed));

        Job job;
        job.id = m.id;
        job.tool = name->get<std::string>();
        job.command = std::move(cli.command);
        job.timeout = arguments.is_object() && arguments.contains("timeout") ? Seconds(cli.timeout) : options_.timeout;
        {
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(job));
        }
        queue_cv_.notify_one();
    }

    void cancel(const json& params) {
        if (!params.is_object() || !params.contains("requestId")) return;
        const json& id = params["requestId"];
        std::lock_guard lock(queue_mutex_);
        if (running_ && running_->first == id) running_->second->store(true);
        std::erase_if(queue_, [&](const Job& j) { return j.id == id; });
    }

    void work() {
        // Every call of this session resolves and saves references in its own store.
        RefsScope refs_scope(options_.refs ? *options_.refs : own_refs_);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(queue_mutex_);
                queue_cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                running_.emplace(job.id, job.cancelled);
            }
            json result;
            {
                CancelScope scope(*job.cancelled);
                result = tool_result(call(job));
                if (job.tool == "screenshot") result = with_screenshot_image(std::move(result));
            }
            bool cancelled = job.cancelled->load();
            {
                std::lock_guard lock(queue_mutex_);
                running_.reset();
            }
            // A cancelled request is not answered: the host has stopped waiting for it.
            if (!cancelled) reply(result_response(job.id, std::move(result)));
        }
    }

    // The freshness rule. The platform (its bus connections, page WebSockets, name and
    // process-id caches, web verdicts) is kept while the running applications are the
    // same ones, by name and process id, as after the previous call, and that call did
    // not fail. Otherwise it is composed afresh, so no cache outlives what it describes.
    // Before each call the platform is told a new call starts: a binding keeps a read
    // from an earlier call only where it knows the application has not changed it (the
    // Linux binding, by the change events of toolkits that announce every change) and
    // forgets the rest, so no call answers staler than a fresh process would.
    Served& platform() {
        if (served_.platform) {
            served_.platform->forget_reads();
            auto apps = served_.platform->applications();
            if (!apps || running_list(*apps) != apps_) served_ = {};
        }
        if (!served_.platform) {
            served_ = compose_();
            auto apps = served_.platform->applications();
            apps_ = apps ? running_list(*apps) : std::vector<std::pair<std::string, std::uint32_t>>{};
        }
        return served_;
    }

    static std::vector<std::pair<std::string, std::uint32_t>> running_list(const std::vector<AppInfo>& apps) {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        for (const AppInfo& a : apps) out.emplace_back(a.name, a.pid);
        return out;
    }

    Ran call(const Job& job) {
        Attempt first = attempt(job);
        if (!first.error || job.cancelled->load()) return first.ran;
        // A failure may come from a connection or cache gone stale; the next call starts
        // from a fresh platform, and a read is tried once more on one now, so that it
        // fails only where a fresh process would fail too.
        served_ = {};
        const bool stale_kind = *first.error == ErrorKind::PlatformError || *first.error == ErrorKind::ApplicationNotFound;
        if (!is_read_only(job.tool) || !stale_kind) return first.ran;
        Attempt second = attempt(job);
        if (second.error) served_ = {};
        return second.ran;
    }

    Attempt attempt(const Job& job) {
        std::ostringstream out, notes, report_out, report_err;
        const Output output(false, true, out, notes);
        const Output report(false, true, report_out, report_err);
        Attempt a;
        try {
            Served& s = platform();
            RunOutcome outcome = run(job.command, *s.platform, output, job.timeout, s.tools.get());
            // Only an Error can come from a stale platform; a failed expectation or a
            // missing permission is the desktop's own answer.
            if (!outcome)
                if (const auto* e = std::get_if<Error>(&outcome.error())) a.error = e->kind;
            a.ran.status = finish(outcome, report);
        } catch (const std::exception& e) {
            report.error(Error::platform(std::string("internal error: ") + e.what()));
            a.ran.status = 1;
            a.error = ErrorKind::PlatformError;
        }
        a.ran.out = out.str() + report_out.str();
        a.ran.notes = notes.str();
        a.ran.report = report_err.str();
        return a;
    }

    Send send_;
    Compose compose_;
    ServerOptions options_;
    Parser parser_;  // the reading thread's own: built once, not once a call

    std::mutex send_mutex_;
    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<Job> queue_;
    bool closed_ = false;
    std::optional<std::pair<json, std::shared_ptr<std::atomic<bool>>>> running_;

    RefsStore own_refs_;  // unless the options name a store

    // The worker's own.
    Served served_;
    std::vector<std::pair<std::string, std::uint32_t>> apps_;

    std::thread worker_;  // last: it starts once everything above is ready
};

Session::Session(Send send, Compose compose, const ServerOptions& options)
    : impl_(std::make_unique<Impl>(std::move(send), std::move(compose), options)) {}
Session::~Session() { impl_->close(); }
void Session::handle(const Message& m) { impl_->handle(m); }
void Session::reply(const json& message) { impl_->reply(message); }
void Session::close() { impl_->close(); }
void Session::cancel_all() { impl_->cancel_all(); }

int serve(std::streambuf& in, const std::function<void(std::string_view)>& send, const Compose& compose,
          const ServerOptions& options) {
    Session session([&send](const json& message) { send(encode(message)); }, compose, options);
    LineReader reader(in);
    std::string line;
    for (;;) {
        LineReader::Status status = reader.next(line);
        if (status == LineReader::Status::End) break;
        if (status == LineReader::Status::TooLong) {
            session.reply(error_response(nullptr, kInvalidRequest, "Invalid Request: message longer than 4 MiB"));
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        Parsed parsed = parse_message(line);
        if (auto* m = std::get_if<Message>(&parsed)) {
            session.handle(*m);
        } else if (auto* error = std::get_if<json>(&parsed)) {
            session.reply(*error);
        }
    }
    session.close();
    spdlog::debug("mcp: input ended");
    return 0;
}

}  // namespace ovrin::cli::mcp
