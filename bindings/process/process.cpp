#include "process/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ovrin::sys {
namespace {

// Both ends close on exec, so no other child holds our pipes open (which would keep the
// reader from seeing end of file). pipe2 would set the flag atomically, but macOS lacks
// it; the program spawns from one thread, so there is no window for another spawn.
struct Pipe {
    int fd[2] = {-1, -1};
    bool open() {
        if (::pipe(fd) != 0) return false;
        for (int end : fd) ::fcntl(end, F_SETFD, FD_CLOEXEC);
        return true;
    }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        close_end(0);
        close_end(1);
    }
};

// Writes to a child that may exit without reading must not kill us with SIGPIPE. The
// signal is blocked for this thread only and any pending one is consumed afterwards,
// so the process-wide disposition stays as the program set it.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            // Consume a SIGPIPE raised while blocked (sigwait returns at once when one is
            // pending; sigtimedwait would do, but macOS lacks it).
            sigset_t pending;
            int sig = 0;
            while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) sigwait(&set, &sig);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_{};
    bool was_pending_ = false;
};

}  // namespace

ToolRun run_process(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                    bool capture) {
    ToolRun run;
    if (argv.empty()) {
        run.start_error = "no program given";
        return run;
    }
    Pipe in, out, err;
    if ((input && !in.open()) || (capture && (!out.open() || !err.open()))) {
        run.start_error = std::strerror(errno);
        return run;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.start_error = std::strerror(rc);
        return run;
    }
    run.started = true;
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    SigpipeGuard guard;
    std::size_t written = 0;
    if (input && input->empty()) in.close_end(1);
    if (input || capture) {
        for (int fd : {in.fd[1], out.fd[0], err.fd[0]})
            if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Feed standard input while draining both outputs, so a child that writes a lot
    // before reading everything can never deadlock against us.
    while (in.fd[1] >= 0 || out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
        if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in.fd[1]) {
                ssize_t w = ::write(in.fd[1], input->data() + written, input->size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input->size())
                    in.close_end(1);
                continue;
            }
            const bool is_out = fds[i].fd == out.fd[0];
            char buf[8192];
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (is_out ? run.out : run.err).append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                (is_out ? out : err).close_end(0);
            }
        }
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            run.exit_status = -1;
            return run;
        }
    }
    if (WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.exit_status = 128 + WTERMSIG(status);
    return run;
}

std::optional<std::string> spawn_detached(const std::string& path, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")";
    return std::nullopt;
}

}  // namespace ovrin::sys
