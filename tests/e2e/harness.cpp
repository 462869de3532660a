#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ovrin::test {
namespace {

using Clock = std::chrono::steady_clock;

// HOME for children that were not given one: one private directory per test process.
const std::filesystem::path& default_home() {
    static TempDir home("ovrin-home");
    return home.path();
}

std::vector<std::string> child_environment(const RunOptions& options) {
    std::set<std::string> drop(options.unset.begin(), options.unset.end());
    drop.insert("OVRIN_LOG");
    drop.insert("OVRIN_FAKE_DESKTOP");
    drop.insert("OVRIN_SESSION");  // a session the user's shell names is not the test's
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        if (!drop.contains(name)) vars[name] = entry.substr(eq + 1);
    }
    vars["HOME"] = default_home().string();
    for (const auto& name : options.unset) vars.erase(name);
    for (const auto& [name, value] : options.env) vars[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

std::string resolve_program(const std::string& name, const std::vector<std::string>& env) {
    if (name.find('/') != std::string::npos) return name;
    std::string path_var = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& e : env)
        if (e.starts_with("PATH=")) path_var = e.substr(5);
    std::stringstream dirs(path_var);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return name;
}

void make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

}  // namespace

std::filesystem::path ovrin_binary() { return OVRIN_BINARY; }
std::filesystem::path source_dir() { return OVRIN_SOURCE_DIR; }

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) throw std::invalid_argument("run_program: empty argv");
    // Everything the child needs is prepared before fork: only async-signal-safe calls after.
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::string cwd = options.cwd ? options.cwd->string() : std::string();
    // The program is looked up in the child's PATH here, before fork.
    std::string program = resolve_program(args[0], env);

    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execve(program.c_str(), argp.data(), envp.data());
        const char msg[] = "harness: exec failed\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    std::string input = options.stdin_text.value_or("");
    std::size_t written = 0;
    int in_fd = in[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test

    RunResult result;
    int out_fd = out[0], err_fd = err[0];
    const auto deadline = Clock::now() + options.timeout;
    char buf[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out_fd >= 0) { idx_out = n; fds[n++] = {out_fd, POLLIN, 0}; }
        if (err_fd >= 0) { idx_err = n; fds[n++] = {err_fd, POLLIN, 0}; }
        if (in_fd >= 0) { idx_in = n; fds[n++] = {in_fd, POLLOUT, 0}; }
        int r = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        auto drain = [&](int idx, int& fd, std::string& into) {
            if (idx < 0 || fds[idx].revents == 0) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                into.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fd);
                fd = -1;
            }
        };
        drain(idx_out, out_fd, result.out);
        drain(idx_err, err_fd, result.err);
        if (idx_in >= 0 && fds[idx_in].revents != 0) {
            ssize_t put = write(in_fd, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
            if (written >= input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) close(fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    return result;
}

RunResult run_ovrin(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{ovrin_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

std::filesystem::path example_desktop() { return source_dir() / "examples" / "desktop.json"; }

std::filesystem::path copy_desktop(const TempDir& dir, const std::filesystem::path& source) {
    auto text = read_file(source);
    if (!text) throw std::runtime_error("cannot read " + source.string());
    return dir.write("desktop.json", *text);
}

std::filesystem::path events_path(const std::filesystem::path& desktop) {
    return std::filesystem::path(desktop.string() + ".events.jsonl");
}

std::vector<std::string> event_lines(const std::filesystem::path& desktop) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(events_path(desktop)).value_or(""));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace ovrin::test
