// One headless Chromium for the whole test program, with DevTools on 127.0.0.1.
//
//   auto& chrome = ovrin::test::Chromium::instance();   // started on first use
//   if (!chrome.ok()) GTEST_SKIP() << chrome.error();   // or FAIL(), as the test prefers
//   chrome.port();                                      // the remote-debugging port
//
// It runs /usr/bin/chromium (override with OVRIN_CHROMIUM) with its own temporary
// --user-data-dir, --remote-debugging-port=0 (the port is read from the profile's
// DevToolsActivePort file) and a local page (file://{profile}/../page.html, see
// kChromiumPage), and waits until "/json" lists a page target. At program exit the
// browser's process group gets SIGTERM, then SIGKILL after 3 s, and the temporary folder
// is removed. Chromium runs in a process group of its own so that its helpers go too.
// A test program killed by a signal skips that clean-up, so the browser also gets
// SIGKILL when the thread that started it dies (PR_SET_PDEATHSIG; its helpers follow),
// and each start removes the temporary folders of earlier programs that are gone (the
// folder's "owner" file names the program's process id).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace ovrin::test {

// The page Chromium opens at start: a title, a heading, a button, a text field and a link.
inline constexpr const char* kChromiumPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>ovrin test page</title></head>
<body>
<h1 id="heading">Hello from ovrin</h1>
<button id="go" onclick="document.getElementById('out').textContent='clicked'">Go</button>
<input id="name" type="text" aria-label="Name" value="">
<a id="link" href="#anchor">A link</a>
<p id="out"></p>
</body></html>
)";

class Chromium {
public:
    static Chromium& instance() {
        static Chromium chromium;
        return chromium;
    }

    bool ok() const { return port_ != 0; }
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }
    // The file:// URL of the start page.
    std::string page_url() const { return "file://" + (dir_ / "page.html").string(); }
    const std::filesystem::path& dir() const { return dir_; }

    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    ~Chromium() { stop(); }

private:
    Chromium() { start(); }

    void start() {
        const char* env = std::getenv("OVRIN_CHROMIUM");
        std::string binary = env && *env ? env : "/usr/bin/chromium";
        if (access(binary.c_str(), X_OK) != 0) {
            error_ = binary + " is not installed (apt-get install chromium)";
            return;
        }
        sweep_stale_folders();
        // The sweep above finds it by this prefix when a run dies before stop().
        try {
            folder_ = std::make_unique<test::TempDir>("ovrin-chromium");
        } catch (const std::exception& e) {
            error_ = e.what();
            return;
        }
        dir_ = folder_->path();
        std::filesystem::path profile = dir_ / "profile";
        std::filesystem::create_directories(profile);
        {
            std::ofstream page(dir_ / "page.html");
            page << kChromiumPage;
            std::ofstream owner(dir_ / "owner");
            owner << getpid();
        }
        std::vector<std::string> args = {
            binary,
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-crash-reporter",
            "--disable-dev-shm-usage",
            "--remote-debugging-address=127.0.0.1",
            "--remote-debugging-port=0",
            "--user-data-dir=" + profile.string(),
            page_url(),
        };
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid < 0) {
            error_ = "fork failed";
            return;
        }
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);  // the test program is already gone
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        setpgid(pid, pid);
        pid_ = pid;

        // Wait up to 30 s for DevToolsActivePort, then for "/json" to list a page.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::uint16_t port = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "chromium exited at start (status " + std::to_string(status) + ")";
                return;
            }
            if (port == 0) {
                std::ifstream f(profile / "DevToolsActivePort");
                unsigned long p = 0;
                if (f >> p && p > 0 && p < 65536) port = static_cast<std::uint16_t>(p);
            }
            if (port != 0) {
                std::string body = http_get(port, "/json");
                if (body.find("\"type\": \"page\"") != std::string::npos ||
                    body.find("\"type\":\"page\"") != std::string::npos) {
                    port_ = port;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        error_ = "chromium's DevTools did not answer within 30 s";
        stop();
    }

    void stop() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            bool gone = false;
            while (std::chrono::steady_clock::now() < deadline) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    gone = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            kill(-pid_, SIGKILL);  // the helpers of the group, and the browser if it lingers
            if (!gone) waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        folder_.reset();
        dir_.clear();
    }

    // Removes ovrin-chromium-* folders whose owner process no longer exists.
    static void sweep_stale_folders() {
        std::error_code ec;
        for (auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
            if (!entry.path().filename().string().starts_with("ovrin-chromium-")) continue;
            std::ifstream owner(entry.path() / "owner");
            long pid = 0;
            if (!(owner >> pid) || pid <= 0) continue;  // not one of ours, or still being set up
            if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            std::error_code rm;
            std::filesystem::remove_all(entry.path(), rm);
        }
    }

    // A bare HTTP GET on 127.0.0.1 (independent of the code under test); "" on failure.
    static std::string http_get(std::uint16_t port, const std::string& path) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return {};
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        std::string out;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
            if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
                char chunk[4096];
                ssize_t n;
                while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) out.append(chunk, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        return out;
    }

    std::unique_ptr<test::TempDir> folder_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};

}  // namespace ovrin::test
