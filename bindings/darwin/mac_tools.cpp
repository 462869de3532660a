#include "darwin/mac_tools.h"

#include <charconv>
#include <map>

namespace ovrin::mac_tools {

namespace {

ToolCommand script(std::string text) { return {{"osascript", "-e", std::move(text)}, std::nullopt, true}; }

// `ps` cuts every line at 79 columns when its output is not a terminal, unless told
// twice to use any width: arguments past that would be lost, a debugging port among them.
constexpr const char* kAnyWidth = "-ww";

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return lines;
}

// A decimal number of at most nine digits at the front of `rest` (after the spaces ps
// aligns numbers with), which is moved past it and one separating space.
std::optional<std::uint32_t> take_number(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (end == 0 || end > 9) return std::nullopt;
    std::uint32_t value = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + end, value);
    if (ec != std::errc{} || p != rest.data() + end) return std::nullopt;
    rest.remove_prefix(end);
    if (!rest.empty()) rest.remove_prefix(1);
    return value;
}

// The free-text column: what follows the numbers, without the alignment spaces.
std::string_view rest_of(std::string_view rest) {
    const std::size_t start = rest.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view{} : rest.substr(start);
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const std::size_t end = std::min(text.find(' '), text.size());
        words.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return words;
}

}  // namespace

std::string applescript_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

ToolCommand activate(std::string_view app) {
    return script("tell application " + applescript_quote(app) + " to activate");
}

ToolCommand quit(std::string_view app) { return script("tell application " + applescript_quote(app) + " to quit"); }

ToolCommand frontmost() {
    return script(
        "tell application \"System Events\" to get name of first application process whose frontmost is true");
}

// Shown to the user as it runs: open's own message names an application it cannot find.
ToolCommand open(std::string_view app) { return {{"open", "-a", std::string(app)}, std::nullopt, false}; }

ToolCommand capture(const std::string& path, std::optional<std::uint32_t> window) {
    ToolCommand c{{"screencapture", "-x"}, std::nullopt, false};
    if (window) {
        c.argv.push_back("-l");
        c.argv.push_back(std::to_string(*window));
    }
    // A path that begins with "-" would reach the tool as one of its options ("-c" sends
    // the picture to the clipboard and saves nothing); "./" in front names the same file.
    c.argv.push_back(path.starts_with('-') ? "./" + path : path);
    return c;
}

ToolCommand set_clipboard(std::string_view text) { return {{"pbcopy"}, std::string(text), true}; }

ToolCommand clipboard() { return {{"pbpaste"}, std::nullopt, true}; }

ToolCommand process_owners() { return {{"ps", kAnyWidth, "-eo", "pid=,uid=,comm="}, std::nullopt, true}; }

ToolCommand process_arguments() { return {{"ps", kAnyWidth, "-eo", "pid=,args="}, std::nullopt, true}; }

std::vector<sys::ProcessInfo> parse_processes(std::string_view owners, std::string_view arguments) {
    std::map<std::uint32_t, std::string_view> args_of;
    for (std::string_view line : lines_of(arguments)) {
        const auto pid = take_number(line);
        if (pid) args_of.try_emplace(*pid, rest_of(line));
    }
    std::vector<sys::ProcessInfo> out;
    for (std::string_view line : lines_of(owners)) {
        const auto pid = take_number(line);
        const auto uid = pid ? take_number(line) : std::nullopt;
        if (!uid) continue;
        const auto args = args_of.find(*pid);
        if (args == args_of.end()) continue;
        out.push_back({*pid, *uid, std::string(rest_of(line)), words_of(args->second)});
    }
    return out;
}

}  // namespace ovrin::mac_tools
