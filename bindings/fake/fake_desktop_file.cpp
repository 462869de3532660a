#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/node.h"
#include "fake/fake_desktop.h"
#include "posix/files.h"

namespace ovrin::sys::fake {

namespace {

// Deeper files are written without indentation.
constexpr std::size_t kIndentedDepth = 64;

// How deeply the value nests, counted without recursion.
std::size_t depth_of(const json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto [j, d] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, d);
        if (deepest > kIndentedDepth) return deepest;
        if (j->is_structured())
            for (const json& c : *j) stack.emplace_back(&c, d + 1);
    }
    return deepest;
}

// The whole file, or the error of the failing call.
std::expected<std::string, std::error_code> read_whole(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    auto text = posix::read_all(fd);
    ::close(fd);
    return text;
}

}  // namespace

Desktop::Stamp Desktop::stamp_of(const fs::path& p, int* error) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        if (error) *error = errno;
        return {};
    }
    return {true, st.st_dev, st.st_ino,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_size};
}

void Desktop::refresh() {
    int stat_error = 0;
    Stamp now = stamp_of(file, &stat_error);
    if (loaded_ && now == stamp_) return;
    loaded_ = true;
    stamp_ = now;
    ++generation;
    desk = json::object();
    writable_ = true;
    load_error.reset();
    const std::string named = "desktop file " + file.string();
    if (!now.exists) {
        // Still an empty desktop that the first change creates, but a command has
        // nothing to act on: the composition reports it.
        load_error = named + ": " + std::strerror(stat_error);
        return;
    }
    auto text = read_whole(file);
    if (!text) {
        load_error = named + ": " + text.error().message();
    } else {
        try {
            json j = json::parse(*text);
            if (j.is_object()) {
                desk = std::move(j);
                return;
            }
            load_error = named + " is not a JSON object";
        } catch (const json::exception& e) {
            load_error = named + ": " + e.what();
        }
    }
    // Never overwrite a file we could not understand: the user would lose it.
    writable_ = false;
    spdlog::debug("simulated desktop is empty: {}", *load_error);
}

bool Desktop::save() {
    ++generation;
    if (!writable_) return true;
    // Text that is not valid UTF-8 (typed or set by a caller) is stored with
    // replacement characters rather than making the desktop unwritable. Indented for
    // people to read, unless the file is so deep that indentation alone would grow
    // with the square of its depth.
    const int indent = depth_of(desk) <= kIndentedDepth ? 2 : -1;
    std::string bytes;
    try {
        bytes = dump_json(desk, indent, true) + "\n";
    } catch (const std::exception& e) {
        spdlog::debug("simulated desktop not written: {}", e.what());
        loaded_ = false;
        return false;
    }
    auto written = posix::write_file_replacing(file, bytes, posix::FileMode::like_existing);
    if (!written) {
        spdlog::debug("simulated desktop not written to {}: {}", file.string(), written.error().message());
        // What is kept in memory is what the file says: the next read reloads it.
        loaded_ = false;
        return false;
    }
    stamp_ = stamp_of(file);
    return true;
}

Desktop::FileLock::FileLock(const fs::path& desktop) {
    fs::path lock = desktop;
    lock.replace_filename("." + desktop.filename().string() + ".lock");
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // A read-only folder: nothing can be written there anyway.
        spdlog::debug("no lock for the simulated desktop: {}", std::strerror(errno));
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}
Desktop::FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path Desktop::events_path() const {
    auto it = desk.find("events");
    if (it != desk.end() && it->is_string() && !it->get<std::string>().empty()) {
        fs::path p = it->get<std::string>();
        return p.is_absolute() ? p : file.parent_path() / p;
    }
    fs::path p = file;
    p += ".events.jsonl";
    return p;
}

void Desktop::log(std::string_view kind, json members) {
    json line = {{"t", now_ms()}, {"kind", kind}};
    for (auto& [k, v] : members.items()) line[k] = std::move(v);
    const std::string text = as_text(line) + "\n";
    int fd = ::open(events_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line: O_APPEND keeps lines of concurrent writers whole.
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace ovrin::sys::fake
