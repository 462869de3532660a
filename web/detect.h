// Electron detection and relaunch: is an application built
// on Electron/Chromium, which remote-debugging port does a running instance listen on,
// and relaunching it with one. Nothing here reports an error: failures end in false or
// none. Everything blocks the calling thread. `ps` and `osascript` are run through the
// ToolRunner passed in, so whichever desktop binding runs them can stand in for them.
//
// The CDP port cache file "{HOME}/.ovrin/cdp-ports.json" ("." for HOME when unset) is one
// JSON object {application name: port}, always written whole (temporary file, then
// rename), pretty-printed with two-space indentation and keys in ascending byte order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovrin::sys {
class ToolRunner;
}

namespace ovrin::web {

// True when a TCP connection to 127.0.0.1:port succeeds within 200 ms (closed at once).
bool is_port_open(std::uint16_t port);

// Cached port (if it still accepts connections; a stale entry is removed), else the
// first "--remote-debugging-port=N" in `ps -eo args` on a line mentioning the name
// (case-insensitive), which is saved to the cache and returned without a probe.
std::optional<std::uint16_t> find_cdp_port(sys::ToolRunner& tools, std::string_view app);

// The verdict of check_electron, cached per process (both verdicts).
bool is_electron_app(sys::ToolRunner& tools, std::string_view app);

// The uncached test: an "Electron Framework.framework" in the bundle, or a `ps -eo
// comm,args` line naming the application and one of "electron", "--type=renderer",
// "chromium" (case-insensitive).
bool check_electron(sys::ToolRunner& tools, std::string_view app);

// Forgets every cached verdict (for tests).
void clear_electron_cache();

std::filesystem::path port_cache_path();

// The cache file as a sorted object; missing, unreadable or unparsable gives {}.
nlohmann::json load_port_cache();

// Records app -> port in the cache file; every file error is ignored.
void save_port_cache(std::string_view app, std::uint16_t port);

// Quits the application and starts its bundle executable with a free
// --remote-debugging-port; the port once it answers, else none. Returns none before
// anything is quit when no executable is found under /Applications or ~/Applications
// (always the case on Linux).
std::optional<std::uint16_t> relaunch_with_cdp(sys::ToolRunner& tools, std::string_view app);

}  // namespace ovrin::web
