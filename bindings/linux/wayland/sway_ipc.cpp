#include "linuxsys/wayland/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ovrin::wayland {

namespace {

using nlohmann::json;

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kGetTree = 4;
// A tree deeper than this, or with more windows, is not one sway made.
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxWindows = 4096;
// sway answers at once; a compositor that stopped answering costs no more than this.
constexpr int kAnswerTimeoutMs = 5000;
constexpr std::size_t kMaxText = 1024;

std::int64_t integer(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

int coordinate(const json& j, const char* key) {
    const std::int64_t v = integer(j, key);
    return static_cast<int>(std::clamp<std::int64_t>(v, -1'000'000, 1'000'000));
}

x11::Rect rect_of(const json& node, const char* key) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_object()) return {};
    return {coordinate(*it, "x"), coordinate(*it, "y"), coordinate(*it, "width"), coordinate(*it, "height")};
}

std::string text(const json& node, const char* key) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_string()) return {};
    std::string s = it->get<std::string>();
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(Error::platform(fmt::format("sway's socket: {}", std::strerror(errno))));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> read_all(int fd, char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kAnswerTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return fail(Error::timeout(kAnswerTimeoutMs / 1000.0, "sway did not answer on its socket"));
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(Error::platform("sway closed its socket mid-answer"));
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<std::vector<SwayWindow>> parse_sway_tree(std::string_view answer) {
    const json tree = json::parse(answer, nullptr, false);
    if (tree.is_discarded() || !tree.is_object()) return fail(Error::platform("sway's window tree is not a JSON object"));
    std::vector<SwayWindow> out;
    // Depth first with an explicit stack; children in order (tiled, then floating).
    std::vector<std::pair<const json*, std::size_t>> stack{{&tree, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_object()) continue;
        // A window: a container with a surface (a pid and an app_id, or an X11 window).
        const auto pid = node->find("pid");
        const bool has_surface = node->contains("app_id") || node->contains("window");
        const std::string type = text(*node, "type");
        if (pid != node->end() && pid->is_number_integer() && has_surface &&
            (type == "con" || type == "floating_con")) {
            if (out.size() >= kMaxWindows) return fail(Error::platform("sway's window tree lists too many windows"));
            SwayWindow w;
            w.con_id = integer(*node, "id");
            if (const std::int64_t p = pid->get<std::int64_t>(); p > 0) w.pid = p;
            w.app_id = text(*node, "app_id");
            if (w.app_id.empty())
                if (const auto props = node->find("window_properties"); props != node->end() && props->is_object())
                    w.app_id = text(*props, "instance");
            w.title = text(*node, "name");
            w.frame = rect_of(*node, "rect");
            const x11::Rect inner = rect_of(*node, "window_rect");
            w.client = {w.frame.x + inner.x, w.frame.y + inner.y, inner.width, inner.height};
            const auto focused = node->find("focused");
            w.focused = focused != node->end() && focused->is_boolean() && focused->get<bool>();
            out.push_back(std::move(w));
        }
        if (depth + 1 >= kMaxDepth) continue;
        for (const char* list : {"floating_nodes", "nodes"}) {
            const auto kids = node->find(list);
            if (kids == node->end() || !kids->is_array()) continue;
            for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.emplace_back(&*it, depth + 1);
        }
    }
    return out;
}

std::string sway_move_command(std::int64_t con_id, int x, int y) {
    return fmt::format("[con_id={}] move position {} {}", con_id, x, y);
}

std::string sway_resize_command(std::int64_t con_id, int width, int height) {
    return fmt::format("[con_id={}] resize set width {} px height {} px", con_id, width, height);
}

std::string sway_focus_command(std::int64_t con_id) { return fmt::format("[con_id={}] focus", con_id); }

std::string sway_kill_command(std::int64_t con_id) { return fmt::format("[con_id={}] kill", con_id); }

Result<SwayIpc> SwayIpc::connect(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return fail(Error::platform("SWAYSOCK is not a socket path sway could have made"));
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Error::platform(fmt::format("socket: {}", std::strerror(errno))));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(Error::platform(fmt::format("cannot reach sway at {} (SWAYSOCK): {}", path, std::strerror(err))));
    }
    return SwayIpc(fd);
}

SwayIpc::SwayIpc(SwayIpc&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

SwayIpc& SwayIpc::operator=(SwayIpc&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

SwayIpc::~SwayIpc() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> SwayIpc::exchange(std::uint32_t type, std::string_view payload) {
    if (fd_ < 0) return fail(Error::platform("sway's socket is closed"));
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return fail(Error::platform("sway request too long"));
    std::string message(kMagic);
    const auto put = [&](std::uint32_t v) { message.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(static_cast<std::uint32_t>(payload.size()));
    put(type);
    message.append(payload);
    if (auto sent = write_all(fd_, message); !sent) {
        ::close(std::exchange(fd_, -1));
        return fail(sent.error());
    }
    std::array<char, 14> header{};
    auto got = read_all(fd_, header.data(), header.size());
    if (got && std::string_view(header.data(), kMagic.size()) != kMagic)
        got = fail(Error::platform("sway's socket answered without the i3-ipc header"));
    std::uint32_t length = 0, answer_type = 0;
    std::memcpy(&length, header.data() + 6, sizeof length);
    std::memcpy(&answer_type, header.data() + 10, sizeof answer_type);
    if (got && length > kMaxSwayAnswer)
        got = fail(Error::platform(fmt::format("sway's answer of {} bytes is past the bound of {}", length, kMaxSwayAnswer)));
    if (got && answer_type != type) got = fail(Error::platform("sway answered another request than the one asked"));
    std::string body(got ? length : 0, '\0');
    if (got) got = read_all(fd_, body.data(), body.size());
    if (!got) {
        // Out of step with the stream: nothing later could be trusted to line up.
        ::close(std::exchange(fd_, -1));
        return fail(got.error());
    }
    return body;
}

Result<std::vector<SwayWindow>> SwayIpc::windows() {
    const std::string answer = TRY(exchange(kGetTree, {}));
    return parse_sway_tree(answer);
}

Result<void> SwayIpc::command(const std::string& command) {
    const std::string answer = TRY(exchange(kRunCommand, command));
    const json results = json::parse(answer, nullptr, false);
    if (results.is_discarded() || !results.is_array()) return fail(Error::platform("sway's command answer is not a list"));
    for (const json& r : results) {
        if (!r.is_object()) continue;
        const auto ok = r.find("success");
        if (ok != r.end() && ok->is_boolean() && ok->get<bool>()) continue;
        std::string why = text(r, "error");
        return fail(Error::platform("sway refused: " + (why.empty() ? std::string("no reason given") : why)));
    }
    return {};
}

}  // namespace ovrin::wayland
