#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "darwin/mac_tools.h"
#include "fake/fake_desktop.h"
#include "fake/fake_system.h"
#include "posix/state.h"

namespace ovrin::sys::fake {

namespace {

ServiceResult<void> refused(std::string reason) { return std::unexpected(ServiceFailure{false, std::move(reason)}); }

// The tool run a Mac would make, as the event log records it.
void log_tool(Desktop& d, const mac_tools::ToolCommand& command) {
    json m = {{"argv", command.argv}};
    if (command.input) m["stdin"] = *command.input;
    d.log("tool", std::move(m));
}

ServiceResult<void> saved(Desktop& d) {
    if (d.save()) return {};
    return refused("the simulated desktop could not be written: " + d.file.string());
}

std::optional<std::pair<std::string, json>> installed(Desktop& d, std::string_view name) {
    auto it = d.desk.find("installed");
    if (it == d.desk.end() || !it->is_object()) return std::nullopt;
    if (auto e = it->find(name); e != it->end() && e->is_object()) return std::pair{std::string(name), *e};
    const std::string lower = ascii_lower(std::string(name));
    for (auto& [k, v] : it->items())
        if (v.is_object() && ascii_lower(k) == lower) return std::pair{k, v};
    return std::nullopt;
}

std::int64_t unused_pid(Desktop& d) {
    std::int64_t top = 1000;
    for (auto& app : d.apps())
        if (app.is_object()) top = std::max(top, integer(app, "pid").value_or(0));
    return top + 1;
}

void launch(Desktop& d, const std::string& name, const json& entry) {
    const std::int64_t pid = integer(entry, "pid").value_or(unused_pid(d));
    json root = entry.contains("root") && entry["root"].is_object() ? entry["root"] : json::object();
    if (auto wl = d.desk.find("window_list"); wl != d.desk.end() && wl->is_array()) {
        std::int64_t n = 0;
        if (auto kids = root.find("children"); kids != root.end() && kids->is_array()) {
            for (const auto& c : *kids) {
                if (!c.is_object() || string_member(c, "AXRole") != "AXWindow") continue;
                json w = {{"pid", pid}, {"owner", name}, {"number", pid * 10 + n++}};
                if (auto s = size_of(c)) {
                    w["width"] = number(s->width);
                    w["height"] = number(s->height);
                }
                wl->push_back(std::move(w));
            }
        }
        if (n == 0) wl->push_back(json{{"pid", pid}, {"owner", name}, {"number", pid * 10}});
    }
    if (auto a = d.desk.find("apps"); a == d.desk.end() || !a->is_array()) d.desk["apps"] = json::array();
    d.desk["apps"].push_back(json{{"name", name}, {"pid", pid}, {"root", std::move(root)}});
    d.desk["frontmost"] = name;
}

void remove_app(Desktop& d, const std::string& name, std::optional<std::int64_t> pid) {
    auto& list = d.desk["apps"];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->is_object() && string_member(*it, "name") == name && integer(*it, "pid") == pid) {
            list.erase(it);
            break;
        }
    }
    if (auto wl = d.desk.find("window_list"); pid && wl != d.desk.end() && wl->is_array()) {
        json kept = json::array();
        for (auto& w : *wl)
            if (!w.is_object() || integer(w, "pid") != pid) kept.push_back(std::move(w));
        *wl = std::move(kept);
    }
    if (d.frontmost() != name) return;
    // The next application with a window comes to the front, as it would.
    for (auto& app : list) {
        if (!app.is_object()) continue;
        const json& root = d.root_of(app);
        auto kids = root.find("children");
        if (kids == root.end() || !kids->is_array()) continue;
        for (const auto& c : *kids) {
            if (c.is_object() && string_member(c, "AXRole") == "AXWindow") {
                d.desk["frontmost"] = string_member(app, "name");
                return;
            }
        }
    }
    d.desk.erase("frontmost");
}

bool write_in_place(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && at == bytes.size();
}

std::optional<std::uint32_t> process_number(std::optional<std::int64_t> n) {
    if (!n || *n < 0 || *n > 0xFFFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// A running application of that name comes to the front; an installed one is launched
// (and comes to the front). Nothing when there is neither.
std::optional<ServiceResult<void>> bring_forward(Desktop& d, std::string_view name) {
    if (json* app = d.app_by_name(name)) {
        d.desk["frontmost"] = string_member(*app, "name");
        return saved(d);
    }
    if (auto inst = installed(d, name)) {
        launch(d, inst->first, inst->second);
        return saved(d);
    }
    return std::nullopt;
}

}  // namespace

ServiceResult<void> activate(Desktop& d, std::string_view name) {
    log_tool(d, mac_tools::activate(name));
    // Activating an application that is not running launches it.
    if (auto forward = bring_forward(d, name)) return *forward;
    return refused("execution error: Can't get application " + script_literal(name) + ". (-1728)");
}

ServiceResult<void> quit(Desktop& d, std::string_view name) {
    log_tool(d, mac_tools::quit(name));
    if (json* app = d.app_by_name(name)) {
        remove_app(d, string_member(*app, "name"), integer(*app, "pid"));
        return saved(d);
    }
    // Quitting an installed application that does not run changes nothing.
    if (installed(d, name)) return {};
    return refused("execution error: Can't get application " + script_literal(name) + ". (-1728)");
}

ServiceResult<std::string> frontmost(Desktop& d) {
    log_tool(d, mac_tools::frontmost());
    return d.frontmost();
}

ServiceResult<void> open(Desktop& d, std::string_view name) {
    log_tool(d, mac_tools::open(name));
    if (auto forward = bring_forward(d, name)) return *forward;
    const std::string shown = script_literal(name);
    return refused("Unable to find application named '" + shown.substr(1, shown.size() - 2) + "'");
}

ServiceResult<void> capture(Desktop& d, const std::string& path, std::optional<std::uint32_t> window) {
    log_tool(d, mac_tools::capture(path, window));
    double width = 1440, height = 900;
    if (window) {
        const auto list = d.windows();
        auto w = std::ranges::find_if(list, [&](const auto& entry) { return entry.number == std::int64_t{*window}; });
        if (w == list.end()) return refused("screencapture: could not create image from window");
        width = w->width.value_or(width);
        height = w->height.value_or(height);
    }
    // A tenth of the captured size keeps test files small and still proportionate.
    const std::string png = fake_screenshot_png(static_cast<std::uint32_t>(std::clamp(width / 10, 1.0, 1e6)),
                                                static_cast<std::uint32_t>(std::clamp(height / 10, 1.0, 1e6)));
    // Written into the file in place, so a file the caller made for it keeps its mode.
    if (!write_in_place(path, png)) return refused("screencapture: cannot write file to intended destination, " + path);
    return {};
}

ServiceResult<void> set_clipboard(Desktop& d, std::string_view text) {
    log_tool(d, mac_tools::set_clipboard(text));
    d.desk["clipboard"] = std::string(text);
    return saved(d);
}

ServiceResult<std::string> clipboard(Desktop& d) {
    log_tool(d, mac_tools::clipboard());
    return string_member(d.desk, "clipboard");
}

// From "processes": a command line (this user's, pid 0), or an object with its own
// "pid", "uid" and "line", to stand for other users' processes. A desktop without
// "processes" has none: the host's own processes never show through.
ServiceResult<std::vector<ProcessInfo>> processes(Desktop& d) {
    log_tool(d, mac_tools::process_owners());
    log_tool(d, mac_tools::process_arguments());
    std::vector<ProcessInfo> out;
    auto it = d.desk.find("processes");
    if (it == d.desk.end() || !it->is_array()) return out;
    const std::uint32_t own_uid = posix::current_uid();
    for (const auto& entry : *it) {
        const json* line = &entry;
        std::optional<std::uint32_t> pid = 0, uid = own_uid;
        if (entry.is_object()) {
            auto l = entry.find("line");
            if (l == entry.end()) continue;
            line = &*l;
            pid = entry.contains("pid") ? process_number(integer(entry, "pid")) : 0;
            uid = entry.contains("uid") ? process_number(integer(entry, "uid")) : own_uid;
        }
        if (!line->is_string() || !pid || !uid) continue;
        // A line break counts as a space: it must not split one process into two.
        std::string text = bounded_text(*line);
        std::ranges::replace(text, '\n', ' ');
        ProcessInfo p{*pid, *uid, {}, words_of(text)};
        if (!p.arguments.empty()) p.executable = fs::path(p.arguments.front()).filename().string();
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace ovrin::sys::fake
