// launch: what `open -a NAME` starts on Linux — a desktop entry (*.desktop) of that name,
// or a program of that name on PATH — and starting it detached, never through a shell.
// Everything but spawn_detached works without a display.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ovrin::x11 {

// The members of a desktop entry's [Desktop Entry] group that launching needs.
struct DesktopEntry {
    std::filesystem::path path;
    std::string name;       // Name= (unlocalised)
    std::string exec;       // Exec= with the string escapes (\s \n \t \r \\) undone
    std::string type;       // Type=
    std::string wm_class;   // StartupWMClass=: the name its windows will be listed under
    bool hidden = false;    // Hidden=true: the entry is deleted
};

// Reads the [Desktop Entry] group of a desktop file's text; nothing without one.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::filesystem::path path = {});

// The Exec value as argv: arguments split at unquoted blanks, double-quoted arguments
// with their backslash escapes undone, field codes expanded as for a launch without
// files (%f %F %u %U and the deprecated ones vanish, an argument that was only such a
// code is dropped, %c is the name, %k the file, %% a percent sign). Fails on an
// unterminated quote or an empty command.
Result<std::vector<std::string>> exec_argv(const DesktopEntry& entry);

// The application name the entry's windows are expected under: StartupWMClass, else the
// base name of its Exec program; empty when the Exec line is unusable.
std::string expected_app_name(const DesktopEntry& entry);

// Folders holding desktop entries, most important first: $XDG_DATA_HOME/applications
// (default ~/.local/share/applications), then each $XDG_DATA_DIRS/applications (default
// /usr/local/share:/usr/share).
std::vector<std::filesystem::path> application_dirs();

// The launchable entry (Type=Application, not hidden, with an Exec) for `name`, compared
// without regard to ASCII case: first a file name without ".desktop", then a Name=, then
// the base name of the Exec program. Earlier folders win within each pass.
std::optional<DesktopEntry> find_desktop_entry(std::string_view name, const std::vector<std::filesystem::path>& dirs);

// The executable file `name` in a folder of PATH; nothing when `name` holds a slash.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Starts argv detached from this process (its own session, standard streams on
// /dev/null, never waited for), argv[0] looked up in PATH, without a shell. Fails with the
// OS error when the program cannot be executed.
Result<void> spawn_detached(const std::vector<std::string>& argv);


}  // namespace ovrin::x11
