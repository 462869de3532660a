#include "process/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif
#include <unistd.h>

extern char** environ;

namespace ovrin::sys {
namespace {

// Both ends close on exec, so no other child holds our pipes open (which would keep the
// reader from seeing end of file). Where pipe2 exists the flag is set atomically; macOS
// lacks it, and there the program spawns from one thread, so there is no window for
// another spawn.
struct Pipe {
    int fd[2] = {-1, -1};
    bool open() {
#if defined(__linux__)
        return ::pipe2(fd, O_CLOEXEC) == 0;
#else
        if (::pipe(fd) != 0) return false;
        for (int end : fd) ::fcntl(end, F_SETFD, FD_CLOEXEC);
        return true;
#endif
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

// How a child is started: its standard streams as the file actions say, and no other
// descriptor of ours. Close-on-exec covers what we open ourselves; this covers what a
// library opened without it (a bus or display connection, a log file), which a tool, or
// an application that outlives us, must not hold.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void dup2(int from, int to) {
        posix_spawn_file_actions_adddup2(&actions_, from, to);
        given_[to] = true;
    }
    void open(int to, const char* path, int flags) {
        posix_spawn_file_actions_addopen(&actions_, to, path, flags, 0);
        given_[to] = true;
    }
    // Called last: descriptors 0 to 2 that were not given are inherited, every other
    // one is closed in the child.
    void close_the_rest() {
#if defined(__APPLE__)
        for (int fd = 0; fd < 3; ++fd)
            if (!given_[fd]) posix_spawn_file_actions_addinherit_np(&actions_, fd);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_CLOEXEC_DEFAULT);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool given_[3] = {false, false, false};
};

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

int status_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ToolRun run_process(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                    bool capture, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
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

    SpawnSetup setup;
    if (input) setup.dup2(in.fd[0], 0);
    if (capture) {
        setup.dup2(out.fd[1], 1);
        setup.dup2(err.fd[1], 2);
    }
    setup.close_the_rest();
    std::vector<char*> args = c_argv(argv);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
    if (rc != 0) {
        run.start_error = std::strerror(rc);
        return run;
    }
    run.started = true;
    const Clock::time_point deadline = Clock::now() + std::max(timeout, kShortestToolTimeout);
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    SigpipeGuard guard;
    std::size_t written = 0;
    if (input && input->empty()) in.close_end(1);
    for (int fd : {in.fd[1], out.fd[0], err.fd[0]})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // One read (or, with `all`, every read until nothing is left); closes the stream at
    // its end or on an error. Output past the limit is read and dropped, so the child
    // never blocks on a full pipe and we never hold more than the limit.
    auto drain = [&](Pipe& p, std::string& into, bool all) {
        char buf[8192];
        // A program the child left behind could keep writing: even `all` stops somewhere.
        for (std::size_t total = 0;;) {
            const ssize_t r = ::read(p.fd[0], buf, sizeof buf);
            if (r > 0) {
                const std::size_t room = kToolOutputLimit - std::min(kToolOutputLimit, into.size());
                into.append(buf, std::min(static_cast<std::size_t>(r), room));
                total += static_cast<std::size_t>(r);
                if (all && total <= kToolOutputLimit) continue;
                return;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 || errno != EAGAIN) p.close_end(0);
            return;
        }
    };

    // Feed standard input while draining both outputs, so a child that writes a lot
    // before reading everything can never deadlock against us, until the child has
    // exited (a program it started may hold our pipes much longer) or the deadline.
    int status = 0;
    bool exited = false;
    bool lost = false;  // reaped by someone else (SIGCHLD ignored): no status to report
    for (;;) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            exited = true;
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            lost = true;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        // The child's exit is noticed within 10 ms however quiet its streams are.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 10));
        pollfd fds[3];
        int n = 0;
        if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
        if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
        if (::poll(n ? fds : nullptr, static_cast<nfds_t>(n), wait_ms) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in.fd[1]) {
                const ssize_t w = ::write(in.fd[1], input->data() + written, input->size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input->size()) in.close_end(1);
            } else if (fds[i].fd == out.fd[0]) {
                drain(out, run.out, false);
            } else {
                drain(err, run.err, false);
            }
        }
    }

    in.close_end(1);
    if (exited || lost) {
        // Everything the child wrote before it exited is in the pipes now.
        if (out.fd[0] >= 0) drain(out, run.out, true);
        if (err.fd[0] >= 0) drain(err, run.err, true);
        run.exit_status = exited ? status_of(status) : -1;
        return run;
    }
    // Out of time (or the child cannot be waited for): it is stopped, never waited for
    // without end, and its run counts as a failure.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.timed_out = true;
    run.exit_status = -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(timeout, kShortestToolTimeout));
    run.err += std::string(argv[0]) + " did not finish within " + std::to_string(ms.count()) + " ms and was stopped\n";
    return run;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    namespace fs = std::filesystem;
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    const std::string_view list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t colon = std::min(list.find(':', start), list.size());
        const fs::path dir = colon > start ? fs::path(list.substr(start, colon - start)) : fs::path(".");
        const fs::path candidate = dir / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return std::nullopt;
}

namespace {

// Marks every descriptor from 3 up close-on-exec, in a child between fork and exec (so
// only calls that are safe there). The kernel does it in one call where it can.
void close_on_exec_from_3() {
#if defined(__linux__) && defined(SYS_close_range)
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    rlimit lim{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                           ? std::min<rlim_t>(lim.rlim_cur, 1 << 16)
                           : 1 << 16;
    for (int fd = 3; fd < static_cast<int>(top); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Reads the errno a child sent before it gave up, or nothing once every writer closed
// the pipe (the program was executed).
std::optional<int> reported_errno(int fd) {
    int e = 0;
    ssize_t n;
    while ((n = ::read(fd, &e, sizeof e)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof e)) return e;
    return std::nullopt;
}

}  // namespace

Result<void> spawn_detached(const std::vector<std::string>& argv, ProgramLookup lookup) {
    if (argv.empty() || argv.front().empty()) return fail(Error::platform("cannot start a program without a name"));
    const auto cannot = [&](int e) {
        return fail(Error::platform(std::string("cannot start ") + argv.front() + ": " + std::strerror(e)));
    };
    // Everything the children need is prepared here: between fork and exec only calls
    // that are safe in a child of a threaded process are made.
    std::string program = argv.front();
    if (lookup == ProgramLookup::search_path && program.find('/') == std::string::npos) {
        auto found = find_on_path(program);
        if (!found) return cannot(ENOENT);
        program = found->string();
    }
    std::vector<char*> args = c_argv(argv);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return cannot(errno);
    Pipe report;
    if (!report.open()) {
        const int e = errno;
        ::close(null);
        return cannot(e);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(null);
        return cannot(e);
    }
    if (child == 0) {
        // The middle child: a session of its own, then a grandchild that init adopts
        // once we leave, so the program outlives the command and is never our zombie.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int e = errno;
                (void)!::write(report.fd[1], &e, sizeof e);
            }
            ::_exit(0);
        }
        // Our output may be a pipe someone reads to its end: the program must not hold
        // it open for its whole life. Nor may it read our input: in `batch` and `mcp`
        // that carries the requests meant for ovrin.
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        close_on_exec_from_3();
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // An ignored signal stays ignored across exec: none of ours may reach it.
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), args.data(), environ);
        const int e = errno;
        (void)!::write(report.fd[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(null);
    report.close_end(1);
    // The middle child leaves at once; with SIGCHLD ignored the system reaps it itself.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (const auto e = reported_errno(report.fd[0])) return cannot(*e);
    return {};
}

}  // namespace ovrin::sys
