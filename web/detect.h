// Electron detection and relaunch: is an application built
// on Electron/Chromium, which remote-debugging port does a running instance listen on,
// and relaunching it with one. Nothing here reports an error: failures end in false or
// none. Everything blocks the calling thread. The process list and quitting come from
// the desktop services passed in, so whichever desktop binding answers them can.
//
// Which processes speak for an application is decided by the process list alone, and
// only the user's own processes count: a process belongs to the application when its
// uid is ours and it is the application's own process (its pid) or runs its executable
// (the executable's or the first argument's base name is the application's name, or the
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
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/node.h"
#include "native/services.h"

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

// Whether the process is one of the application's own processes run by `uid` (above).
bool is_app_process(const sys::ProcessInfo& process, const AppIdentity& app, std::uint32_t uid);

// The first "--remote-debugging-port=N" word of the application's own processes'
// arguments (N decimal 1..65535, optionally after "+"), in the list's order. A cached port is taken instead while
// one of those processes still declares it and it accepts connections; an entry that
// fails this is removed. A port found by the scan is saved under the application's name.
std::optional<std::uint16_t> find_cdp_port(sys::DesktopServices& services, const AppIdentity& app);

// The verdicts of check_electron, remembered (both verdicts) by whoever asks them so
// that they live and die with it: a web-aware platform keeps them for its own life, and
// a rebuilt platform judges afresh.
class ElectronVerdicts {
public:
    // The verdict remembered under `asked_as`, if any.
    [[nodiscard]] std::optional<bool> known(const std::string& asked_as) const;
    // check_electron's verdict on `app`, remembered under `asked_as` (the name it was asked
    // by, which may be a prefix of app.name); the remembered one when there is one.
    bool is_electron_app(sys::DesktopServices& services, const AppIdentity& app, const std::string& asked_as);
    // Remembers a verdict reached otherwise (a web application that cannot be reached is
    // read natively from then on).
    void remember(const std::string& asked_as, bool verdict);

private:
    mutable std::mutex mutex_;  // held for one lookup or one insertion, never across a check
    std::map<std::string, bool> verdicts_;
};

// The uncached test: an "Electron Framework.framework" in the bundle, or one of the
// application's own processes (above) whose executable or arguments mention "electron",
// "--type=renderer" or "chromium" (case-insensitive).
bool check_electron(sys::DesktopServices& services, const AppIdentity& app);

// None without a home.
std::optional<std::filesystem::path> port_cache_path();

// The cache file as a sorted object; missing, unreadable or unparsable gives {}.
nlohmann::json load_port_cache();

// Records app -> port in the cache file; every file error is ignored.
void save_port_cache(std::string_view app, std::uint16_t port);

// Whether relaunch_with_cdp has an executable to start for the application (a bundle
// under /Applications or ~/Applications; never on Linux).
bool can_relaunch(std::string_view app);

// The application of `apps` whose own processes (above) declare the debugging port,
// when one does; none when none does or the process list cannot be had.
std::optional<std::string> endpoint_owner(sys::DesktopServices& services, const std::vector<AppInfo>& apps,
                                          std::uint16_t port);

// Quits the application and starts its bundle executable with a free
// --remote-debugging-port; the port once it answers, else none. Returns none before
// anything is quit when no executable is found under /Applications or ~/Applications
// (always the case on Linux). A quit that fails is said in the debug log; the start is
// still tried, since an application that is not running cannot be quit either.
std::optional<std::uint16_t> relaunch_with_cdp(sys::DesktopServices& services, std::string_view app);

}  // namespace ovrin::web
