// mac_tools: the command lines of the macOS tools that carry out the desktop services
// (osascript, open, screencapture, pbcopy, pbpaste, ps), built in this one place, and
// the reading of ps's answers. DarwinSystem runs them; the simulated desktop, which
// stands in for a Mac, logs them. No Apple framework is needed, so it builds anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/services.h"

namespace ovrin::mac_tools {

// One tool run: its argv, what goes to its standard input, and whether its output is
// read (captured) or shown to the user as the tool writes it (inherited).
struct ToolCommand {
    std::vector<std::string> argv;
    std::optional<std::string> input;
    bool capture = true;
    friend bool operator==(const ToolCommand&, const ToolCommand&) = default;
};

// An AppleScript string literal for `text`, double quotes included: backslash and double
// quote are escaped, so an application name can only ever be data in a script.
[[nodiscard]] std::string applescript_quote(std::string_view text);

[[nodiscard]] ToolCommand activate(std::string_view app);
[[nodiscard]] ToolCommand quit(std::string_view app);
// Prints the frontmost application's name and a line feed.
[[nodiscard]] ToolCommand frontmost();
[[nodiscard]] ToolCommand open(std::string_view app);
[[nodiscard]] ToolCommand capture(const std::string& path, std::optional<std::uint32_t> window);
[[nodiscard]] ToolCommand set_clipboard(std::string_view text);
[[nodiscard]] ToolCommand clipboard();

// The process list takes two runs, joined by pid: macOS prints a command's name as its
// whole path, which may hold spaces, so a name and the arguments after it on one line
// could not be told apart. Each run prints its free-text column last and no header.
// "pid uid comm" lines.
[[nodiscard]] ToolCommand process_owners();
// "pid args" lines.
[[nodiscard]] ToolCommand process_arguments();

// The processes of the two answers, in the order of the owners' lines. A line that does
// not start with its numbers is skipped, and so is a process missing from either answer
// (it came or went between the runs). Arguments are the args column split at spaces.
[[nodiscard]] std::vector<sys::ProcessInfo> parse_processes(std::string_view owners, std::string_view arguments);

}  // namespace ovrin::mac_tools
