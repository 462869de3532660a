// The virtual desktop of one test program (scripts/virtual-desktop on a display and in
// a state folder of its own), started on first use and stopped when the program ends,
// and the programs the tests start on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::test {

// Polls `done` until it holds or `limit` has passed: programs act on what they were sent
// in their own time, and the machine is shared and slow at times. Nothing measures time.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

struct PngSize {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const PngSize&, const PngSize&) = default;
};

// Width and height from a PNG file's header chunk; zero when it is not a PNG.
PngSize png_size(const std::filesystem::path& p);

// A program started on the virtual desktop; its standard output goes to a file the test
// reads. Ended (and waited for) when destroyed.
class Program {
public:
    Program(pid_t pid, std::filesystem::path out);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // Still running: neither gone nor a zombie waiting for us (a program that died while
    // ovrin read it is a failure of its own).
    bool running() const;
    std::string output() const;
    // Where the output ends now: what the program says after it is the effect of what
    // came after this call, not of an earlier test.
    std::size_t mark() const;
    // The output's lines after `since` (a mark).
    std::vector<std::string> lines(std::size_t since = 0) const;
    // True once the output after `since` holds `line` as a whole line, waiting up to `limit`.
    bool wait_for_line(std::string_view line, std::chrono::milliseconds limit, std::size_t since = 0) const;

private:
    pid_t pid_;
    std::filesystem::path out_;
};

class VirtualDesktop {
public:
    // The desktop, started on the first call; its variables (DISPLAY,
    // DBUS_SESSION_BUS_ADDRESS, ...) are set in this process's environment.
    static VirtualDesktop& get();

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Starts argv (argv[0] a path) on the desktop. Null when it cannot be started.
    std::unique_ptr<Program> launch(const std::vector<std::string>& argv);

    void stop();

private:
    VirtualDesktop();
    std::string error_;
    std::string display_;
    std::filesystem::path state_;
    bool started_ = false;
};

}  // namespace ovrin::test
