#include "posix/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace ovrin::posix {

int standard_input_terminal_error() {
    termios modes{};
    return tcgetattr(STDIN_FILENO, &modes) == 0 ? 0 : errno;
}

int standard_output_terminal_error() { return isatty(STDOUT_FILENO) ? 0 : errno; }

bool standard_input_hung_up() {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

Utf8Ctype::Utf8Ctype() {
    if (const char* old = std::setlocale(LC_CTYPE, nullptr)) saved_ = old;
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

Utf8Ctype::~Utf8Ctype() { std::setlocale(LC_CTYPE, saved_.c_str()); }

}  // namespace ovrin::posix
