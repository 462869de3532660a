#include "posix/state.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/utf8.h"

namespace ovrin::posix {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

unsigned current_uid() { return static_cast<unsigned>(::getuid()); }

std::expected<std::filesystem::path, std::string> home_directory() {
    for (const char* var : {"HOME", "USERPROFILE"}) {
        const char* v = std::getenv(var);
        // An empty or relative value is no home: it would put the state under the
        // working folder (or, empty, the root).
        if (v && *v == '/' && valid_utf8(v)) return std::filesystem::path(v);
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc == 0 && found && found->pw_dir && *found->pw_dir == '/' && valid_utf8(found->pw_dir))
        return std::filesystem::path(found->pw_dir);
    return std::unexpected(std::string("no home folder for the state in ~/.ovrin: HOME is unset and the user has no home in the password database"));
}

std::expected<std::filesystem::path, std::string> state_file(const std::string& name) {
    auto home = home_directory();
    if (!home) return std::unexpected(home.error());
    return *home / ".ovrin" / name;
}

namespace {

// `dir` created 0700 when missing, narrowed to 0700 when ours but wider; refused when it
// is not a directory of this user (a symbolic link counts as not a directory).
std::expected<std::filesystem::path, std::string> private_directory(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("cannot create " + dir.string() + ": " + errno_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected("cannot read " + dir.string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a directory");
    if (st.st_uid != ::getuid()) return std::unexpected(dir.string() + " belongs to another user");
    // Folders made by older versions were 0755: the refs and caches are nobody else's.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected("cannot make " + dir.string() + " private: " + errno_text(errno));
    return dir;
}

}  // namespace

std::expected<std::filesystem::path, std::string> state_directory() {
    auto home = home_directory();
    if (!home) return std::unexpected(home.error());
    return private_directory(*home / ".ovrin");
}

std::expected<std::filesystem::path, std::string> state_subdirectory(const std::string& name) {
    auto dir = state_directory();
    if (!dir) return dir;
    return private_directory(*dir / name);
}

}  // namespace ovrin::posix
