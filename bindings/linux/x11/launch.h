// launch: the desktop entries (*.desktop) an application is started from by name — where
// they are, which one a name means, and the command line it runs. Needs no display; the
// starting itself is sys::spawn_detached.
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

}  // namespace ovrin::x11
