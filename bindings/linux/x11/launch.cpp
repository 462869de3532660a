#include "x11desk/launch.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/text.h"

namespace ovrin::x11 {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool same_name(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// The escapes every string value of a desktop file may hold.
std::string unescape_value(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        switch (c) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                // Not a string escape: left for the Exec quoting rules to read.
                out += '\\';
                out += c;
        }
    }
    return out;
}

std::string program_base(const DesktopEntry& e) {
    auto argv = exec_argv(e);
    if (!argv || argv->empty()) return {};
    return fs::path(argv->front()).filename().string();
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, fs::path path) {
    DesktopEntry e;
    e.path = std::move(path);
    bool in_group = false, seen_group = false;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        const std::string_view l = trim(line);
        if (l.empty() || l.front() == '#') continue;
        if (l.front() == '[') {
            in_group = l == "[Desktop Entry]";
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group) continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        // Localised keys (Name[de]) have brackets in the key and are skipped by name.
        const std::string_view key = trim(l.substr(0, eq));
        const std::string value = unescape_value(trim(l.substr(eq + 1)));
        if (key == "Name") e.name = value;
        else if (key == "Exec") e.exec = value;
        else if (key == "Type") e.type = value;
        else if (key == "Hidden") e.hidden = value == "true";
        else if (key == "StartupWMClass") e.wm_class = value;
    }
    if (!seen_group) return std::nullopt;
    return e;
}

Result<std::vector<std::string>> exec_argv(const DesktopEntry& entry) {
    std::vector<std::string> argv;
    std::string arg;
    bool has_text = false;  // the argument holds something, even an empty quoted string
    const auto finish = [&] {
        // An argument that was nothing but vanished field codes is no argument at all.
        if (has_text) argv.push_back(arg);
        arg.clear();
        has_text = false;
    };
    const std::string& s = entry.exec;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == '"') {
            has_text = true;
            for (++i;; ++i) {
                if (i >= s.size()) return fail(Error::platform(fmt::format("unterminated quote in Exec of {}", entry.path.string())));
                if (s[i] == '"') break;
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                arg += s[i];
            }
        } else if (c == '%' && i + 1 < s.size()) {
            const char code = s[++i];
            if (code == '%') {
                arg += '%';
                has_text = true;
            } else if (code == 'c') {
                arg += entry.name;
                has_text = true;
            } else if (code == 'k') {
                arg += entry.path.string();
                has_text = true;
            }
            // Every other code stands for files, URLs, the icon or is deprecated: nothing.
        } else {
            arg += c;
            has_text = true;
        }
    }
    finish();
    if (argv.empty() || argv.front().empty())
        return fail(Error::platform(fmt::format("no command in Exec of {}", entry.path.string())));
    return argv;
}

std::string expected_app_name(const DesktopEntry& entry) {
    if (!entry.wm_class.empty()) return entry.wm_class;
    return program_base(entry);
}

std::vector<fs::path> application_dirs() {
    std::vector<fs::path> out;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home && *data_home) out.push_back(fs::path(data_home) / "applications");
    else if (home && *home) out.push_back(fs::path(home) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t colon = std::min(list.find(':', start), list.size());
        if (colon > start) out.push_back(fs::path(list.substr(start, colon - start)) / "applications");
        start = colon + 1;
    }
    return out;
}

std::optional<DesktopEntry> find_desktop_entry(std::string_view name, const std::vector<fs::path>& dirs) {
    // Entries by desktop-file id (the path below its folder, slashes as dashes); an id
    // met again in a later folder is shadowed, hidden or not.
    std::vector<std::pair<std::string, DesktopEntry>> entries;
    std::set<std::string> ids;
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        std::vector<fs::path> files;
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            std::string id = fs::relative(f, dir, ec).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (!ids.insert(id).second) continue;
            std::ifstream in(f, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            auto e = parse_desktop_entry(text.str(), f);
            if (!e || e->hidden || e->type != "Application" || e->exec.empty()) continue;
            entries.emplace_back(std::move(id), std::move(*e));
        }
    }
    for (const auto& [id, e] : entries)
        if (same_name(id, name)) return e;
    for (const auto& [id, e] : entries)
        if (same_name(e.name, name)) return e;
    for (const auto& [id, e] : entries)
        if (same_name(program_base(e), name)) return e;
    return std::nullopt;
}

}  // namespace ovrin::x11
