// ovrin: parse one command line, run the command against the desktop, report the outcome.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/spdlog.h>

#include "app/snapshot.h"
#include "core/text.h"
#include "cli/args.h"
#include "cli/handlers.h"
#include "cli/mcp/http.h"
#include "cli/mcp/server.h"
#include "cli/output.h"
#include "compose/compose.h"
#include "posix/files.h"
#include "posix/protocol_output.h"
#include "posix/state.h"

namespace {

bool known_level(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "off" || spdlog::level::from_str(name) != spdlog::level::off;
}

// Whether all of `text` reads as a filter in spdlog's level syntax: comma-separated
// entries, each a level ("debug") or a logger and its level ("ovrin=debug").
// spdlog itself skips what it cannot read; we want all of it or none.
bool valid_filter(const std::string& text) {
    using ovrin::trim;
    if (trim(text).empty() || text.size() > 512) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string entry(trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (entry.empty()) return false;
        std::size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            if (!known_level(entry)) return false;
        } else if (trim(entry.substr(0, eq)).empty() || !known_level(std::string(trim(entry.substr(eq + 1))))) {
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// --verbose forces debug; otherwise OVRIN_LOG when it is a valid filter, else warn.
// Records go to standard output through spdlog's default logger.
void install_logging(bool verbose) {
    spdlog::set_level(spdlog::level::warn);
    if (verbose) {
        spdlog::set_level(spdlog::level::debug);
        return;
    }
    const char* env = std::getenv("OVRIN_LOG");
    if (env != nullptr && valid_filter(env)) spdlog::cfg::helpers::load_levels(env);
}

// The bearer token of `ovrin mcp --http`: the file's first line, or a new one.
ovrin::Result<std::string> http_token(const ovrin::cli::McpArgs& args) {
    using namespace ovrin;
    if (!args.token_file) return cli::mcp::new_token();
    auto text = posix::read_file(*args.token_file, 4096);
    if (!text) return fail(Error::io(fmt::format("cannot read the token file {}", *args.token_file)));
    std::string token(trim(text->substr(0, text->find('\n'))));
    // Whatever a header can carry unchanged, and long enough not to be guessed.
    const bool printable = std::ranges::all_of(token, [](char c) { return c > ' ' && c < 127; });
    if (token.size() < 16 || !printable)
        return fail(Error::platform(fmt::format(
            "the token in {} must be at least 16 printable characters without spaces", *args.token_file)));
    return token;
}

// `ovrin mcp --http ADDRESS:PORT`.
int serve_mcp_http(const ovrin::cli::McpArgs& args,
                   const ovrin::cli::mcp::Compose& compose, const ovrin::cli::mcp::ServerOptions& server) {
    using namespace ovrin;
    const cli::Output out;
    auto at = cli::mcp::parse_listen_address(*args.http);
    if (!at) {
        out.error(Error::platform(at.error()));
        return 2;
    }
    auto token = http_token(args);
    if (!token) {
        out.error(token.error());
        return 1;
    }
    cli::mcp::HttpOptions options;
    options.address = at->first;
    options.port = at->second;
    options.token = *token;
    options.allow_origins = args.allow_origins;
    options.max_sessions = std::max<std::uint32_t>(args.max_sessions, 1);
    options.idle = std::chrono::seconds(std::max<std::uint32_t>(args.idle_timeout, 1));
    std::string failed;
    const bool generated = !args.token_file;
    auto ready = [&](const std::string& address, std::uint16_t port) {
        const std::string shown = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        std::string where;
        if (generated) {
            // Kept for the host to read (0600 in the private state folder), and shown once.
            auto dir = posix::state_directory();
            const std::string name = fmt::format("mcp-http-{}.token", port);
            if (dir && posix::write_file_replacing(*dir / name, *token + "\n", posix::FileMode::private_to_user))
                where = fmt::format(" (also in {})", (*dir / name).string());
            std::fprintf(stderr, "ovrin mcp: serving http://%s:%u/mcp\nbearer token%s: %s\n", shown.c_str(),
                         static_cast<unsigned>(port), where.c_str(), token->c_str());
        } else {
            std::fprintf(stderr, "ovrin mcp: serving http://%s:%u/mcp\n", shown.c_str(), static_cast<unsigned>(port));
        }
        std::fflush(stderr);
    };
    if (cli::mcp::serve_http(options, compose, server, ready, &failed) != 0) {
        out.error(Error::io(failed));
        return 1;
    }
    return 0;
}

// `ovrin mcp`: standard output is the protocol's alone, so it is set aside for it and
// descriptor 1 (logs, launched applications' output) goes to standard error instead.
int serve_mcp(const ovrin::cli::Cli& line, ovrin::RefsStore* named) {
    using namespace ovrin;
    const auto& args = std::get<cli::McpArgs>(line.command);
    auto setting = cli::cdp_port_setting(std::getenv("OVRIN_CDP_PORT"));
    if (!setting) {
        cli::Output().error(setting.error());
        return 1;
    }
    const PlatformOptions platform{.cdp = line.cdp,
                                   .cdp_port = line.cdp_port ? line.cdp_port : *setting,
                                   .no_cdp = line.no_cdp,
                                   .timeout = cli::Seconds(line.timeout)};
    auto compose = [platform] {
        Desktop desktop = create_platform(platform);
        return cli::mcp::Served{std::move(desktop.platform), std::move(desktop.tools)};
    };
    if (args.http) {
        // Each HTTP session keeps references of its own; a named session's file would
        // be shared by all of them.
        if (named) {
            cli::Output().error(Error::platform("--session names the references of one client; over --http each "
                                                "session keeps its own"));
            return 2;
        }
        return serve_mcp_http(args, compose, {.timeout = cli::Seconds(line.timeout)});
    }
    if (args.token_file || !args.allow_origins.empty() || args.max_sessions != cli::McpArgs{}.max_sessions ||
        args.idle_timeout != cli::McpArgs{}.idle_timeout) {
        cli::Output().error(Error::platform(
            "--token-file, --allow-origin, --max-sessions and --idle-timeout go with --http"));
        return 2;
    }
    auto protocol = posix::reserve_standard_output();
    if (!protocol) {
        cli::Output().error(Error::io("cannot set standard output aside: " + protocol.error().message()));
        return 1;
    }
    const int fd = *protocol;
    std::ios::sync_with_stdio(false);  // standard input read through its own buffer
    auto send = [fd](std::string_view message) {
        std::string bytes(message);
        bytes += '\n';
        if (auto written = posix::write_all(fd, bytes); !written)
            spdlog::warn("mcp: writing a message failed: {}", written.error().message());
    };
    return cli::mcp::serve(*std::cin.rdbuf(), send, compose, {.timeout = cli::Seconds(line.timeout), .refs = named});
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ovrin;
    std::vector<std::string> args(argv, argv + argc);
    cli::ParseResult parsed = cli::parse_args(args);
    if (const auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
        (exit->status == 0 ? std::cout : std::cerr) << exit->text << std::flush;
        return exit->status;
    }
    cli::Cli line = std::get<cli::Cli>(std::move(parsed));

    install_logging(line.verbose);
    const cli::Output out(line.human, line.compact);
    // A named session keeps its references in a file of its own; the environment names
    // one for every command of a shell or an agent's tool runner.
    std::optional<std::string> session = line.session;
    if (const char* env = std::getenv("OVRIN_SESSION"); !session && env && *env) session = env;
    std::unique_ptr<RefsStore> store;
    if (session) {
        auto named = RefsStore::named(*session);
        if (!named) {
            out.error(named.error());
            return 2;
        }
        store = std::move(*named);
    }
    if (std::holds_alternative<cli::McpArgs>(line.command)) return serve_mcp(line, store.get());
    std::optional<RefsScope> scope;
    if (store) scope.emplace(*store);
    try {
        Desktop desktop = create_platform({.cdp = line.cdp,
                                           .cdp_port = line.cdp_port,
                                           .no_cdp = line.no_cdp,
                                           .timeout = cli::Seconds(line.timeout)});
        spdlog::debug("running {} on the {} platform", cli::command_name(line.command),
                      desktop.platform->platform_name());
        cli::RunOutcome outcome = cli::run(std::move(line.command), *desktop.platform, out,
                                           cli::Seconds(line.timeout), desktop.tools.get());
        return cli::finish(outcome, out);
    } catch (const std::exception& e) {
        // Nothing should throw this far; if something does, report it like any other error.
        out.error(Error::platform(std::string("internal error: ") + e.what()));
        return 1;
    }
}
