#include "posix/protocol_output.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace ovrin::posix {

std::expected<int, std::error_code> reserve_standard_output() {
    std::fflush(stdout);
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int saved = errno;
        ::close(kept);
        return std::unexpected(std::error_code(saved, std::generic_category()));
    }
    return kept;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace ovrin::posix
