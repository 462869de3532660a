#include "web/detect.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "posix/json_file.h"
#include "posix/net.h"
#include "posix/state.h"
#include "process/process.h"
#include "web/protocol.h"

namespace ovrin::web {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPortFlag = "--remote-debugging-port=";

constexpr std::string_view kPortCacheName = "cdp-ports.json";

// The home for the per-user bundle paths: the empty text without one (the per-user
// candidate then collapses to the /Applications one).
std::string home_or_empty() {
    auto home = posix::home_directory();
    return home ? home->string() : std::string();
}

// True when the path's metadata can be read (it exists, through any symlink).
bool metadata_readable(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void write_port_cache(const nlohmann::json& obj) {
    auto dir = posix::state_directory();
    if (!dir) return;  // a cache: losing it costs one scan
    (void)posix::write_json_file(*dir / kPortCacheName, obj, 2);
}

// The cache file parsed, or none when it is missing, unreadable, too deep or not JSON.
std::optional<nlohmann::json> read_port_cache() {
    auto path = port_cache_path();
    if (!path) return std::nullopt;
    return posix::read_json_file(*path);
}

// Words separated by Unicode white space.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0, start = 0;
    bool in_word = false;
    while (pos < line.size()) {
        std::size_t at = pos;
        char32_t c = next_char(line, pos);
        if (is_white_space(c)) {
            if (in_word) words.push_back(line.substr(start, at - start));
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            start = at;
        }
    }
    if (in_word) words.push_back(line.substr(start));
    return words;
}

// The port of a "--remote-debugging-port=N" word: N decimal, optional leading "+",
// 1..65535.
std::optional<std::uint16_t> port_of_word(std::string_view word) {
    if (!word.starts_with(kPortFlag)) return std::nullopt;
    std::string_view rest = word.substr(kPortFlag.size());
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    for (char c : rest)
        if (c < '0' || c > '9') return std::nullopt;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc{} || p != rest.data() + rest.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The application's own processes, in the list's order; none when the list cannot be
// had (said in the debug log).
std::vector<sys::ProcessInfo> app_processes(sys::DesktopServices& services, const AppIdentity& app) {
    std::vector<sys::ProcessInfo> own;
    if (!app.running) return own;
    auto list = services.processes();
    if (!list) {
        spdlog::debug("no process list: {}", list.error().reason);
        return own;
    }
    const std::uint32_t uid = posix::current_uid();
    for (sys::ProcessInfo& p : *list)
        if (is_app_process(p, app, uid)) own.push_back(std::move(p));
    return own;
}

// The debugging ports the processes declare, in order.
std::vector<std::uint16_t> declared_ports(const std::vector<sys::ProcessInfo>& processes) {
    std::vector<std::uint16_t> ports;
    for (const sys::ProcessInfo& p : processes)
        for (const std::string& argument : p.arguments)
            for (std::string_view word : words_of(argument))
                if (auto port = port_of_word(word)) ports.push_back(*port);
    return ports;
}

// The arguments as one text, the way a program line is written.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// The bundle executable to relaunch, or none.
std::optional<std::string> choose_executable(std::string_view app) {
    std::string named = fmt::format("/Applications/{0}.app/Contents/MacOS/{0}", app);
    if (metadata_readable(named)) return named;
    std::string user = fmt::format("{}/Applications/{}.app/Contents/MacOS/{}", home_or_empty(), app, app);
    if (metadata_readable(user)) return user;
    std::error_code ec;
    std::filesystem::directory_iterator it(fmt::format("/Applications/{}.app/Contents/MacOS", app), ec);
    if (ec) return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::string path = it->path().string();
        std::error_code stat_error;
        const auto status = std::filesystem::symlink_status(path, stat_error);
        if (stat_error || status.type() != std::filesystem::file_type::regular) continue;
        const auto size = std::filesystem::file_size(path, stat_error);
        if (stat_error || size <= 1000) continue;
        using std::filesystem::perms;
        if ((status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none)
            continue;
        return path;
    }
    return std::nullopt;
}

}  // namespace

bool is_port_open(std::uint16_t port) { return posix::is_port_open(port, std::chrono::milliseconds(200)); }

bool is_app_process(const sys::ProcessInfo& process, const AppIdentity& app, std::uint32_t uid) {
    if (!app.running || process.uid != uid) return false;
    if (app.pid != 0 && process.pid == app.pid) return true;
    if (app.name.empty()) return false;
    // The executable (a base name where the system gives one, and cut to 15 bytes on
    // Linux), then the program that begins the arguments: either's base name is the name.
    const std::string name = to_lower(app.name);
    auto base_is_name = [&](std::string_view word) {
        if (std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
        return to_lower(word) == name;
    };
    if (base_is_name(process.executable) || (!process.arguments.empty() && base_is_name(process.arguments.front())))
        return true;
    // A program inside the application's bundle (whose path may hold spaces), as the
    // executable (macOS gives the whole path) or as the arguments' start.
    const std::string args = joined(process.arguments);
    for (const std::string& bundle : {fmt::format("/Applications/{}.app/", app.name),
                                      fmt::format("{}/Applications/{}.app/", home_or_empty(), app.name)}) {
        if (process.executable.starts_with(bundle) || args.starts_with(bundle)) return true;
    }
    return false;
}

std::optional<std::filesystem::path> port_cache_path() {
    auto path = posix::state_file(std::string(kPortCacheName));
    if (!path) return std::nullopt;
    return *path;
}

nlohmann::json load_port_cache() {
    auto j = read_port_cache();
    if (!j || !j->is_object()) return nlohmann::json::object();
    return std::move(*j);
}

void save_port_cache(std::string_view app, std::uint16_t port) {
    nlohmann::json obj = load_port_cache();
    obj[std::string(app)] = port;
    write_port_cache(obj);
}

std::optional<std::uint16_t> find_cdp_port(sys::DesktopServices& services, const AppIdentity& app) {
    // What the application's own processes declare: the only ports that count.
    const std::vector<std::uint16_t> declared = declared_ports(app_processes(services, app));

    // The cached port, while the application still declares it and it answers.
    if (auto cache = read_port_cache(); cache && cache->is_object()) {
        auto it = cache->find(app.name);
        if (it != cache->end() && it->is_number_unsigned()) {
            auto port = static_cast<std::uint16_t>(it->get<std::uint64_t>() & 0xFFFF);
            if (std::find(declared.begin(), declared.end(), port) != declared.end() && is_port_open(port))
                return port;
            nlohmann::json obj = load_port_cache();
            obj.erase(app.name);
            write_port_cache(obj);
        }
    }

    if (declared.empty()) return std::nullopt;
    spdlog::debug("found CDP port {} for {}", declared.front(), app.name);
    save_port_cache(app.name, declared.front());
    return declared.front();
}

bool check_electron(sys::DesktopServices& services, const AppIdentity& app) {
    std::string system_bundle =
        fmt::format("/Applications/{}.app/Contents/Frameworks/Electron Framework.framework", app.name);
    std::string user_bundle = fmt::format("{}/Applications/{}.app/Contents/Frameworks/Electron Framework.framework",
                                          home_or_empty(), app.name);
    if (metadata_readable(system_bundle) || metadata_readable(user_bundle)) {
        spdlog::debug("{} is Electron (bundle check)", app.name);
        return true;
    }
    for (const sys::ProcessInfo& p : app_processes(services, app)) {
        const std::string lower = to_lower(p.executable + ' ' + joined(p.arguments));
        if (lower.find("electron") != std::string::npos || lower.find("--type=renderer") != std::string::npos ||
            lower.find("chromium") != std::string::npos) {
            spdlog::debug("{} is Electron (process check)", app.name);
            return true;
        }
    }
    return false;
}

std::optional<bool> ElectronVerdicts::known(const std::string& asked_as) const {
    std::lock_guard lock(mutex_);
    auto it = verdicts_.find(asked_as);
    if (it == verdicts_.end()) return std::nullopt;
    return it->second;
}

bool ElectronVerdicts::is_electron_app(sys::DesktopServices& services, const AppIdentity& app,
                                       const std::string& asked_as) {
    if (auto verdict = known(asked_as)) return *verdict;
    const bool verdict = check_electron(services, app);
    remember(asked_as, verdict);
    return verdict;
}

void ElectronVerdicts::remember(const std::string& asked_as, bool verdict) {
    std::lock_guard lock(mutex_);
    verdicts_[asked_as] = verdict;
}

bool can_relaunch(std::string_view app) { return choose_executable(app).has_value(); }

std::optional<std::string> endpoint_owner(sys::DesktopServices& services, const std::vector<AppInfo>& apps,
                                          std::uint16_t port) {
    auto list = services.processes();
    if (!list) {
        spdlog::debug("no process list: {}", list.error().reason);
        return std::nullopt;
    }
    const std::uint32_t uid = posix::current_uid();
    for (const sys::ProcessInfo& process : *list) {
        const auto ports = declared_ports({process});
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
        for (const AppInfo& app : apps)
            if (is_app_process(process, AppIdentity{app.name, app.pid, true}, uid)) return app.name;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> relaunch_with_cdp(sys::DesktopServices& services, std::string_view app) {
    auto executable = choose_executable(app);
    if (!executable) return std::nullopt;
    auto port = posix::free_loopback_port();
    if (!port) return std::nullopt;
    spdlog::debug("relaunching {} with CDP on port {}", app, *port);

    if (auto quit = services.quit(app); !quit) spdlog::debug("{} did not quit: {}", app, quit.error().reason);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    if (auto started = sys::spawn_detached({*executable, fmt::format("--remote-debugging-port={}", *port)},
                                           sys::ProgramLookup::as_given);
        !started) {
        spdlog::debug("failed to relaunch {}: {}", app, started.error().text);
        return std::nullopt;
    }
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (is_port_open(*port)) {
            spdlog::debug("{} CDP ready on port {}", app, *port);
            save_port_cache(app, *port);
            return port;
        }
    }
    spdlog::debug("{} CDP port {} never became available", app, *port);
    return std::nullopt;
}

}  // namespace ovrin::web
