// What the full-screen explorer needs to know of its terminal before and while the
// screen library draws on it.
#pragma once

#include <string>

namespace ovrin::posix {

// 0 when standard input is a terminal whose modes can be read, else the errno.
int standard_input_terminal_error();

// 0 when standard output is a terminal, else the errno.
int standard_output_terminal_error();

// True when standard input has hung up or cannot be polled: a closed terminal answers
// every read at once, forever.
bool standard_input_hung_up();

// LC_CTYPE is UTF-8 while this lives: the user's own locale when it is UTF-8, else
// C.UTF-8, because the program's text is UTF-8 whatever the terminal's locale says.
// The previous setting comes back when it goes away.
class Utf8Ctype {
public:
    Utf8Ctype();
    ~Utf8Ctype();
    Utf8Ctype(const Utf8Ctype&) = delete;
    Utf8Ctype& operator=(const Utf8Ctype&) = delete;

private:
    std::string saved_ = "C";
};

}  // namespace ovrin::posix
