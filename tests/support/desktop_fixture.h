// A throw-away simulated desktop for backend tests: the desktop file in its own temp
// directory, a FakeSystem over it, and the event log read back as JSON objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake/fake_system.h"
#include "support/temp_dir.h"

namespace ovrin::test {

class Desktop {
public:
    explicit Desktop(std::string_view json)
        : file_(dir_.write("desktop.json", nlohmann::json::parse(json).dump(2))) {}

    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::filesystem::path& file() const { return file_; }

    // Its pauses between synthesised events only count: no test of the backend needs
    // them to pass in real time.
    std::unique_ptr<sys::FakeSystem> system() const {
        auto s = std::make_unique<sys::FakeSystem>(file_);
        s->use_virtual_sleep();
        return s;
    }

    // The desktop file as it is now (the fake writes every change back).
    nlohmann::json state() const {
        std::ifstream in(file_);
        return nlohmann::json::parse(in);
    }

    // Event-log entries, optionally only those of one kind.
    std::vector<nlohmann::json> events(std::string_view kind = {}) const {
        std::vector<nlohmann::json> out;
        std::ifstream in(file_.string() + ".events.jsonl");
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            auto e = nlohmann::json::parse(line);
            if (kind.empty() || e.value("kind", "") == kind) out.push_back(std::move(e));
        }
        return out;
    }

private:
    TempDir dir_{"ovrin-desktop"};
    std::filesystem::path file_;
};

// Passes every call on to another System; tests override the calls they want to watch
// or refuse.
class ForwardingSystem : public sys::System {
public:
    explicit ForwardingSystem(sys::System& inner) : inner_(inner) {}

    std::string_view desktop_name() const override { return inner_.desktop_name(); }
    bool is_trusted() override { return inner_.is_trusted(); }
    sys::Element system_wide() override { return inner_.system_wide(); }
    sys::Element application(std::int32_t pid) override { return inner_.application(pid); }
    sys::AxResult<sys::Value> copy_attribute(const sys::Element& e, std::string_view a) override {
        return inner_.copy_attribute(e, a);
    }
    std::optional<std::vector<sys::Value>> copy_attributes(const sys::Element& e,
                                                           const std::vector<std::string>& a) override {
        return inner_.copy_attributes(e, a);
    }
    sys::AxResult<std::int32_t> pid_of(const sys::Element& e) override { return inner_.pid_of(e); }
    sys::AxResult<void> set_attribute(const sys::Element& e, std::string_view a, const sys::Value& v) override {
        return inner_.set_attribute(e, a, v);
    }
    sys::AxResult<void> perform_action(const sys::Element& e, std::string_view a) override {
        return inner_.perform_action(e, a);
    }
    bool same_element(const sys::Element& a, const sys::Element& b) override { return inner_.same_element(a, b); }
    std::size_t element_hash(const sys::Element& e) override { return inner_.element_hash(e); }
    std::int32_t own_pid() override { return inner_.own_pid(); }
    std::vector<sys::WindowDescription> window_list() override { return inner_.window_list(); }
    bool event_source_available() override { return inner_.event_source_available(); }
    bool post_mouse(const sys::MouseEvent& e) override { return inner_.post_mouse(e); }
    bool post_key(const sys::KeyEvent& e) override { return inner_.post_key(e); }
    bool post_scroll(const sys::ScrollEvent& e) override { return inner_.post_scroll(e); }
    void sleep(std::chrono::milliseconds d) override { inner_.sleep(d); }
    void next_command() override { inner_.next_command(); }
    void read_afresh() override { inner_.read_afresh(); }
    std::optional<std::chrono::milliseconds> unanswered(const sys::Element& app) override {
        return inner_.unanswered(app);
    }

    sys::ServiceResult<void> activate(std::string_view app) override { return inner_.activate(app); }
    sys::ServiceResult<void> quit(std::string_view app) override { return inner_.quit(app); }
    sys::ServiceResult<std::string> frontmost() override { return inner_.frontmost(); }
    sys::ServiceResult<void> open(std::string_view app) override { return inner_.open(app); }
    sys::ServiceResult<void> capture(const std::string& path, std::optional<std::uint32_t> window) override {
        return inner_.capture(path, window);
    }
    sys::ServiceResult<void> set_clipboard(std::string_view text) override { return inner_.set_clipboard(text); }
    sys::ServiceResult<std::string> clipboard() override { return inner_.clipboard(); }
    sys::ServiceResult<std::vector<sys::ProcessInfo>> processes() override { return inner_.processes(); }

protected:
    sys::System& inner_;
};

}  // namespace ovrin::test
