// A program started inside a test's Wayland session, its standard output in a file the
// test reads; ended when destroyed. (The X11 tests' Program comes with their virtual
// desktop, which a Wayland session must not start.) Header-only: each Wayland test
// program includes it once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

extern char** environ;

namespace ovrin::wayland::test {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` has passed: programs act in their own time.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class Program {
public:
    static std::unique_ptr<Program> start(const std::vector<std::string>& argv, std::filesystem::path out) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string err = out.string() + ".err";
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return nullptr;
        return std::unique_ptr<Program>(new Program(pid, std::move(out)));
    }
    ~Program() {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) std::this_thread::sleep_for(20ms);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, WNOHANG);
    }
    bool running() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    // The exit status once it ended (-1 while running or when killed by a signal).
    int exit_status() const {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return -1;
        return info.si_code == CLD_EXITED ? info.si_status : -1;
    }
    std::string output() const {
        std::ifstream in(out_);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // What it wrote on standard error, for a failure's message.
    std::string errors() const {
        std::ifstream in(out_.string() + ".err");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t mark() const { return output().size(); }
    std::vector<std::string> lines(std::size_t since = 0) const {
        const std::string all = output();
        std::istringstream in(all.substr(std::min(since, all.size())));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool wait_for_line(const std::string& line, std::chrono::milliseconds limit, std::size_t since = 0) const {
        return eventually([&] { return std::ranges::count(lines(since), line) > 0; }, limit);
    }

private:
    Program(pid_t pid, std::filesystem::path out) : pid_(pid), out_(std::move(out)) {}
    pid_t pid_;
    std::filesystem::path out_;
};

// `length` ASCII characters mixing both cases, digits and every symbol, in an order no
// two texts of different lengths share at their start: what typed text must carry whole.
inline std::string mixed_text(std::size_t length) {
    static const std::string pool =
        "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~zyxwvutsrqponmlkjihgfedcbaZYXW";
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i) text += pool[(i * 7) % pool.size()];
    return text;
}

// Control+A selects all of the probe's entry and the next key replaces it: the modifier
// reached the toolkit. For either input session (they offer the same keys).
template <class Session>
void expect_select_all_then_replace(Session& session, const Program& p) {
    const auto again = p.mark();
    const unsigned long ctrl[] = {XKB_KEY_Control_L};
    ASSERT_TRUE(session.press_key(XKB_KEY_a, ctrl));
    ASSERT_TRUE(session.type_text("Q"));
    EXPECT_TRUE(p.wait_for_line("entry Q", 10s, again)) << testing::PrintToString(p.lines(again));
}

}  // namespace ovrin::wayland::test
