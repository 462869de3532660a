// ovrin: parse one command line, run the command against the desktop, report the outcome.
#include <cctype>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <spdlog/cfg/helpers.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "cli/args.h"
#include "cli/handlers.h"
#include "cli/mcp/server.h"
#include "cli/output.h"
#include "compose/compose.h"
#include "posix/protocol_output.h"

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

// `ovrin mcp`: standard output is the protocol's alone, so it is set aside for it and
// descriptor 1 (logs, launched applications' output) goes to standard error instead.
int serve_mcp(const ovrin::cli::Cli& line) {
    using namespace ovrin;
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
    auto setting = cli::cdp_port_setting(std::getenv("OVRIN_CDP_PORT"));
    if (!setting) {
        cli::Output().error(setting.error());
        return 1;
    }
    const PlatformOptions options{.cdp = line.cdp,
                                  .cdp_port = line.cdp_port ? line.cdp_port : *setting,
                                  .no_cdp = line.no_cdp,
                                  .timeout = cli::Seconds(line.timeout)};
    auto compose = [options] {
        Desktop desktop = create_platform(options);
        return cli::mcp::Served{std::move(desktop.platform), std::move(desktop.tools)};
    };
    return cli::mcp::serve(*std::cin.rdbuf(), send, compose, {.timeout = cli::Seconds(line.timeout)});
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
    if (std::holds_alternative<cli::McpArgs>(line.command)) return serve_mcp(line);
    const cli::Output out(line.human, line.compact);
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
