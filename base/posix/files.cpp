#include "posix/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace ovrin::posix {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Closes a descriptor on every path out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Removes PATH.tmp.PID.N files whose writer process no longer exists.
void remove_orphans(const std::filesystem::path& target) {
    const std::string prefix = target.filename().string() + ".tmp.";
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string rest = name.substr(prefix.size());
        char* end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (pid <= 0 || *end != '.') continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace

std::expected<std::string, std::error_code> read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<VersionedText> read_file_versioned(const std::filesystem::path& path,
                                                 const std::optional<FileVersion>& known, std::size_t limit) {
    // Non-blocking so that opening a FIFO planted in a file's place returns at once.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
    VersionedText out;
    out.version = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    if (known == out.version) return out;
    std::string& text = out.text.emplace();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // The file may have grown since fstat.
        if (text.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
    auto file = read_file_versioned(path, std::nullopt, limit);
    if (!file) return std::nullopt;
    return std::move(file->text);
}

std::expected<void, std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                          std::string_view bytes, FileMode mode) {
    remove_orphans(path);
    // The counter keeps two writers of one process (threads) apart.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    Descriptor file;
    for (unsigned tries = 0; file.fd < 0; ++tries) {
        temp = path.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // Created private, so nobody reads it before its mode is set below.
        file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file.fd < 0 && (errno != EEXIST || tries == 100)) return std::unexpected(last_error());
    }
    auto give_up = [&](std::error_code error) -> std::expected<void, std::error_code> {
        ::close(file.fd);
        file.fd = -1;
        ::unlink(temp.c_str());
        return std::unexpected(error);
    };
    struct stat existing {};
    if (mode == FileMode::like_existing && ::stat(path.c_str(), &existing) == 0) {
        if (::fchmod(file.fd, existing.st_mode & 07777) != 0) return give_up(last_error());
    } else if (mode != FileMode::private_to_user) {
        // umask can only be read by setting it; no other thread of ours creates files.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(file.fd, 0666 & ~mask) != 0) return give_up(last_error());
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(last_error());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.fd) != 0) return give_up(last_error());
    const int closed = ::close(file.fd);
    file.fd = -1;
    if (closed != 0) {
        const std::error_code error = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::error_code error = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    return {};
}

}  // namespace ovrin::posix
