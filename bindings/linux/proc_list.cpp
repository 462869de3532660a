#include "linuxsys/proc_list.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "posix/files.h"

namespace ovrin::linuxsys {

namespace {

namespace fs = std::filesystem;

// A decimal number that is the whole text and fits; nothing otherwise.
std::optional<std::uint32_t> whole_number(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The real uid: the first of the four numbers on status's "Uid:" line.
std::optional<std::uint32_t> real_uid(std::string_view status) {
    for (std::size_t at = 0; at < status.size();) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("Uid:")) continue;
        line.remove_prefix(4);
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) return std::nullopt;
        line.remove_prefix(first);
        return whole_number(line.substr(0, line.find_first_of(" \t")));
    }
    return std::nullopt;
}

// cmdline's arguments, each ended by a NUL. A process that rewrote its command line
// may have left out the last NUL: what follows the last one is an argument too.
std::vector<std::string> split_arguments(std::string_view cmdline) {
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
        const std::size_t end = std::min(cmdline.find('\0', at), cmdline.size());
        args.emplace_back(cmdline.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

}  // namespace

std::vector<sys::ProcessInfo> list_processes(const fs::path& proc) {
    std::vector<std::uint32_t> pids;
    std::error_code ec;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = whole_number(it->path().filename().string());
        if (pid && *pid > 0) pids.push_back(*pid);
        if (pids.size() >= kMaxProcesses) break;
    }
    std::ranges::sort(pids);

    std::vector<sys::ProcessInfo> out;
    std::size_t listed_bytes = 0;
    for (std::uint32_t pid : pids) {
        const fs::path dir = proc / std::to_string(pid);
        // Each read may find the process gone; it is then left out.
        const auto status = posix::read_file(dir / "status", kMaxStatusBytes);
        const auto comm = posix::read_file(dir / "comm", 64);
        const auto cmdline = posix::read_file(dir / "cmdline", kMaxCommandLineBytes);
        if (!status || !comm || !cmdline) continue;
        const auto uid = real_uid(*status);
        if (!uid) continue;
        if (listed_bytes + cmdline->size() > kMaxListBytes) break;
        listed_bytes += cmdline->size();
        sys::ProcessInfo p;
        p.pid = pid;
        p.uid = *uid;
        p.executable = *comm;
        if (p.executable.ends_with('\n')) p.executable.pop_back();
        p.arguments = split_arguments(*cmdline);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace ovrin::linuxsys
