#include "web/detect.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "posix/files.h"
#include "posix/net.h"
#include "process/process.h"
#include "web/protocol.h"

namespace ovrin::web {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPortFlag = "--remote-debugging-port=";

// HOME for the per-user bundle paths: the empty text when unset.
std::string home_or_empty() {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) : std::string();
}

// True when the path's metadata can be read (it exists, through any symlink).
bool metadata_readable(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The object pretty-printed with two-space indentation (keys sorted: nlohmann::json holds
// a std::map); the empty text when it cannot be serialised.
std::string pretty(const nlohmann::json& obj) {
    try {
        return obj.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

void write_port_cache(const nlohmann::json& obj) {
    auto path = port_cache_path();
    (void)posix::write_file_replacing(path, pretty(obj));  // a cache: losing it costs one scan
}

// Lines of `ps` output, ending at "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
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

// `ps` with the arguments, its output decoded; none when it cannot be run.
std::optional<std::string> run_ps(sys::ToolRunner& tools, const char* format) {
    sys::ToolRun run = tools.run_tool({"ps", "-eo", format}, std::nullopt, true);
    if (!run.started) return std::nullopt;
    return utf8_replace_invalid(run.out);
}

std::mutex& electron_mutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, bool>& electron_cache() {
    static std::map<std::string, bool> cache;
    return cache;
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

std::filesystem::path port_cache_path() {
    const char* home = std::getenv("HOME");
    return fmt::format("{}/.ovrin/cdp-ports.json", home ? home : ".");
}

nlohmann::json load_port_cache() {
    auto text = posix::read_file(port_cache_path());
    if (!text) return nlohmann::json::object();
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
    return j;
}

void save_port_cache(std::string_view app, std::uint16_t port) {
    auto path = port_cache_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    nlohmann::json obj = load_port_cache();
    obj[std::string(app)] = port;
    write_port_cache(obj);
}

std::optional<std::uint16_t> find_cdp_port(sys::ToolRunner& tools, std::string_view app) {
    // 1. The cache file.
    if (auto text = posix::read_file(port_cache_path())) {
        nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
        if (!j.is_discarded() && j.is_object()) {
            auto it = j.find(std::string(app));
            if (it != j.end() && it->is_number_unsigned()) {
                auto port = static_cast<std::uint16_t>(it->get<std::uint64_t>() & 0xFFFF);
                if (is_port_open(port)) return port;
                nlohmann::json obj = load_port_cache();
                obj.erase(std::string(app));
                write_port_cache(obj);
            }
        }
    }

    // 2-3. The process scan.
    auto output = run_ps(tools, "args");
    if (!output) return std::nullopt;
    std::string needle = to_lower(app);
    for (std::string_view line : lines_of(*output)) {
        if (to_lower(line).find(needle) == std::string::npos) continue;
        for (std::string_view word : words_of(line)) {
            if (auto port = port_of_word(word)) {
                spdlog::debug("found CDP port {} for {}", *port, app);
                save_port_cache(app, *port);
                return port;
            }
        }
    }
    return std::nullopt;
}

bool check_electron(sys::ToolRunner& tools, std::string_view app) {
    std::string system_bundle =
        fmt::format("/Applications/{}.app/Contents/Frameworks/Electron Framework.framework", app);
    std::string user_bundle =
        fmt::format("{}/Applications/{}.app/Contents/Frameworks/Electron Framework.framework", home_or_empty(), app);
    if (metadata_readable(system_bundle) || metadata_readable(user_bundle)) {
        spdlog::debug("{} is Electron (bundle check)", app);
        return true;
    }
    auto output = run_ps(tools, "comm,args");
    if (!output) return false;
    std::string needle = to_lower(app);
    for (std::string_view line : lines_of(*output)) {
        std::string lower = to_lower(line);
        if (lower.find(needle) == std::string::npos) continue;
        if (lower.find("electron") != std::string::npos || lower.find("--type=renderer") != std::string::npos ||
            lower.find("chromium") != std::string::npos) {
            spdlog::debug("{} is Electron (process check)", app);
            return true;
        }
    }
    return false;
}

bool is_electron_app(sys::ToolRunner& tools, std::string_view app) {
    {
        std::lock_guard<std::mutex> lock(electron_mutex());
        auto it = electron_cache().find(std::string(app));
        if (it != electron_cache().end()) return it->second;
    }
    bool verdict = check_electron(tools, app);
    std::lock_guard<std::mutex> lock(electron_mutex());
    electron_cache()[std::string(app)] = verdict;
    return verdict;
}

void clear_electron_cache() {
    std::lock_guard<std::mutex> lock(electron_mutex());
    electron_cache().clear();
}

std::optional<std::uint16_t> relaunch_with_cdp(sys::ToolRunner& tools, std::string_view app) {
    auto executable = choose_executable(app);
    if (!executable) return std::nullopt;
    auto port = posix::free_loopback_port();
    if (!port) return std::nullopt;
    spdlog::debug("relaunching {} with CDP on port {}", app, *port);

    tools.run_tool({"osascript", "-e", fmt::format("tell application \"{}\" to quit", app)}, std::nullopt, true);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    if (auto error = sys::spawn_detached(*executable, {fmt::format("--remote-debugging-port={}", *port)})) {
        spdlog::debug("failed to relaunch {}: {}", app, *error);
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
