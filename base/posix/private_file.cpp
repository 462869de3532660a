#include "posix/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace ovrin::posix {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::int64_t current_pid() { return static_cast<std::int64_t>(::getpid()); }

std::expected<void, std::error_code> create_private_file(const std::filesystem::path& path) {
    // O_EXCL makes a taken name, a link included, fail with EEXIST; O_NOFOLLOW also
    // refuses a link in systems that would otherwise follow one for O_CREAT.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP) return std::unexpected(std::make_error_code(std::errc::file_exists));
        return std::unexpected(last_error());
    }
    ::close(fd);
    return {};
}

std::expected<std::filesystem::path, std::error_code> create_private_file_unique(std::string_view prefix,
                                                                                 std::string_view suffix) {
    std::string name;
    name.reserve(prefix.size() + 6 + suffix.size());
    name.append(prefix).append("XXXXXX").append(suffix);
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // mkostemps creates the file 0600 with O_EXCL under a random name, trying again
    // when a name is taken.
    const int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    ::close(fd);
    return std::filesystem::path(buf.data());
}

}  // namespace ovrin::posix
