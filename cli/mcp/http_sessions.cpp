#include "cli/mcp/http_sessions.h"

namespace ovrin::cli::mcp {

void Waiter::finish(std::optional<json> a) {
    {
        std::lock_guard lock(mutex);
        if (ended || answer) return;
        if (a) answer = std::move(a);
        else ended = true;
    }
    cv.notify_all();
}

std::optional<json> Waiter::wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ended || answer.has_value(); });
    return answer;
}

bool HttpSession::handle(const Message& m) {
    std::lock_guard lock(handling);
    if (ended) return false;
    session->handle(m);
    return true;
}

void HttpSession::route(const json& message) {
    auto id = message.find("id");
    if (id == message.end()) return;
    std::shared_ptr<Waiter> w;
    {
        std::lock_guard lock(mutex);
        auto it = waiting.find(id->dump());
        if (it == waiting.end()) return;
        w = std::move(it->second);
        waiting.erase(it);
    }
    w->finish(message);
}

std::shared_ptr<Waiter> HttpSession::expect(const json& id) {
    std::lock_guard lock(mutex);
    auto [it, added] = waiting.try_emplace(id.dump(), nullptr);
    if (!added) return nullptr;
    it->second = std::make_shared<Waiter>();
    return it->second;
}

void HttpSession::end_request(const json& id) {
    std::shared_ptr<Waiter> w;
    {
        std::lock_guard lock(mutex);
        auto it = waiting.find(id.dump());
        if (it == waiting.end()) return;
        w = std::move(it->second);
        waiting.erase(it);
    }
    w->finish(std::nullopt);
}

void HttpSession::end_all() {
    std::map<std::string, std::shared_ptr<Waiter>> all;
    {
        std::lock_guard lock(mutex);
        all.swap(waiting);
    }
    for (auto& [id, w] : all) w->finish(std::nullopt);
}

}  // namespace ovrin::cli::mcp
