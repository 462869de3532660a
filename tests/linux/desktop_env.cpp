#include "desktop_env.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "process/process.h"

extern char** environ;

namespace ovrin::test {

namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Undoes the quoting of `printf %q` for the plain values the script prints.
std::string unquote(std::string_view v) {
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

// A display number nobody holds. Test programs run side by side (ctest -j) each start
// their own desktop, so each starts looking at a place of its own.
std::string free_display() {
    const int start = 100 + static_cast<int>(::getpid() % 400);
    for (int i = 0; i < 400; ++i) {
        const int n = 100 + (start - 100 + i) % 400;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (!std::filesystem::exists(socket) && !std::filesystem::exists(lock)) return ":" + std::to_string(n);
    }
    return ":" + std::to_string(start);
}

// Stops the desktop when the test program ends.
class StopAtExit : public ::testing::Environment {
public:
    void TearDown() override { VirtualDesktop::get().stop(); }
};
const auto* registered [[maybe_unused]] = ::testing::AddGlobalTestEnvironment(new StopAtExit);

}  // namespace

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

PngSize png_size(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    if (!in || std::string_view(reinterpret_cast<char*>(h + 1), 3) != "PNG" ||
        std::string_view(reinterpret_cast<char*>(h + 12), 4) != "IHDR")
        return {};
    const auto be = [&](int o) {
        return (std::uint32_t{h[o]} << 24) | (std::uint32_t{h[o + 1]} << 16) | (std::uint32_t{h[o + 2]} << 8) | h[o + 3];
    };
    return {be(16), be(20)};
}

Program::Program(pid_t pid, std::filesystem::path out) : pid_(pid), out_(std::move(out)) {}

bool Program::running() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

Program::~Program() {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            std::filesystem::remove(out_);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove(out_);
}

std::string Program::output() const { return read_file(out_); }

std::size_t Program::mark() const { return output().size(); }

std::vector<std::string> Program::lines(std::size_t since) const {
    const std::string all = output();
    std::istringstream in(all.substr(std::min(since, all.size())));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool Program::wait_for_line(std::string_view line, std::chrono::milliseconds limit, std::size_t since) const {
    return eventually(
        [&] {
            const std::vector<std::string> said = lines(since);
            return std::find(said.begin(), said.end(), line) != said.end();
        },
        limit);
}

VirtualDesktop& VirtualDesktop::get() {
    static VirtualDesktop desktop;
    return desktop;
}

VirtualDesktop::VirtualDesktop() {
    char state_template[] = "/tmp/ovrin-linux-tests-XXXXXX";
    if (!::mkdtemp(state_template)) {
        error_ = "cannot make a state folder for the virtual desktop";
        return;
    }
    state_ = state_template;
    display_ = free_display();
    ::setenv("OVRIN_VD_DISPLAY", display_.c_str(), 1);
    ::setenv("OVRIN_VD_STATE", state_.c_str(), 1);
    // The bus daemon starts the accessibility bus on demand with its own environment;
    // with this display and a runtime folder of our own in it, that bus's socket is ours
    // and not the one every other desktop on this machine would share.
    const std::filesystem::path runtime = state_ / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DISPLAY", display_.c_str(), 1);
    const std::string script = std::string(OVRIN_SOURCE_DIR) + "/scripts/virtual-desktop";
    started_ = true;
    // On a busy machine a start can miss the script's own wait; once more before giving up.
    sys::ToolRun start;
    for (int attempt = 0; attempt < 2; ++attempt) {
        start = sys::run_process({script, "start"}, std::nullopt, true);
        if (start.started && start.exit_status == 0) break;
        sys::run_process({script, "stop"}, std::nullopt, true);
    }
    if (!start.started || start.exit_status != 0) {
        error_ = "the virtual desktop did not start: " + start.start_error + start.err;
        return;
    }
    const sys::ToolRun env = sys::run_process({script, "env"}, std::nullopt, true);
    std::istringstream lines(env.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("export ")) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = line.substr(7, eq - 7);
            ::setenv(name.c_str(), unquote(std::string_view(line).substr(eq + 1)).c_str(), 1);
        } else if (line.starts_with("unset ")) {
            ::unsetenv(line.substr(6).c_str());
        }
    }
    // Our own accessibility bus address from an outer session must not leak in.
    ::unsetenv("AT_SPI_BUS_ADDRESS");
}

void VirtualDesktop::stop() {
    if (!started_) return;
    started_ = false;
    const std::string script = std::string(OVRIN_SOURCE_DIR) + "/scripts/virtual-desktop";
    sys::run_process({script, "stop"}, std::nullopt, true);
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
}

std::unique_ptr<Program> VirtualDesktop::launch(const std::vector<std::string>& argv) {
    if (!ok() || argv.empty()) return nullptr;
    const std::filesystem::path out = state_ / ("program-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                                ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return nullptr;
    return std::make_unique<Program>(pid, out);
}

}  // namespace ovrin::test
