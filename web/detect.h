// Electron detection and relaunch: is an application built
// on Electron/Chromium, which remote-debugging port does a running instance listen on,
// and relaunching it with one. Nothing here reports an error: failures end in false or
// none. Everything blocks the calling thread. `ps` and `osascript` are run through the
// ToolRunner passed in, so whichever desktop binding runs them can stand in for them.
//
// Which processes speak for an application is decided by the process list alone, and
// only the user's own processes count: a line of `ps -eo pid,uid,comm,args` belongs to
// the application when its uid is ours and it is the application's own process (its pid)
// or runs its executable (the command's base name is the application's name, or the
// program lives in the application's bundle under /Applications or ~/Applications). The
// name is the one the native backend resolved, never a substring of what was typed, so
// an unrelated browser or another user's process whose arguments merely mention the name
// cannot lend its debugging port to the application.
//
// The CDP port cache file "{home}/.ovrin/cdp-ports.json" (the home as
// posix::home_directory finds it; nothing is cached without one) is one JSON object
// {application name: port}, always written whole (temporary file, then rename; the
// folder 0700, the file 0600), pretty-printed with two-space indentation and keys in
// ascending byte order. A cached port is used only while the application's own process
// still declares it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovrin::sys {
class ToolRunner;
}

namespace ovrin::web {

// True when a TCP connection to 127.0.0.1:port succeeds within 200 ms (closed at once).
bool is_port_open(std::uint16_t port);

// An application as the native backend resolved it: its name and process id, and
// whether it runs at all (an application that does not run has no processes to scan;
// its bundle can still be looked at, under the name as given).
struct AppIdentity {
    std::string name;
    std::uint32_t pid = 0;
    bool running = false;
};

// The process-list argv every scan runs.
inline const std::vector<std::string> kProcessListArgv{"ps", "-eo", "pid,uid,comm,args"};

// One line of that list: process id, user id, and the command name and arguments.
// Real `ps` right-aligns the numbers and prints a header line, which has no numbers and
// reads as none.
struct ProcessLine {
    std::uint32_t pid = 0;
    unsigned uid = 0;
    std::string_view command;  // comm and args, as printed
};
std::optional<ProcessLine> parse_process_line(std::string_view line);

// Whether the line is one of the application's own processes run by `uid` (above).
bool is_app_process(const ProcessLine& line, const AppIdentity& app, unsigned uid);

// The first "--remote-debugging-port=N" of the application's own processes (N decimal
// 1..65535, optionally after "+"), in `ps` order. A cached port is taken instead while
// one of those processes still declares it and it accepts connections; an entry that
// fails this is removed. A port found by the scan is saved under the application's name.
std::optional<std::uint16_t> find_cdp_port(sys::ToolRunner& tools, const AppIdentity& app);

// The verdict of check_electron, cached per process and application name (both verdicts).
bool is_electron_app(sys::ToolRunner& tools, const AppIdentity& app);

// The uncached test: an "Electron Framework.framework" in the bundle, or one of the
// application's own processes (above) whose line mentions "electron", "--type=renderer"
// or "chromium" (case-insensitive).
bool check_electron(sys::ToolRunner& tools, const AppIdentity& app);

// Forgets every cached verdict (for tests).
void clear_electron_cache();

// None without a home.
std::optional<std::filesystem::path> port_cache_path();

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
