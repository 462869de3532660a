// A throw-away simulated desktop for backend tests: the desktop file in its own temp
// directory, a FakeSystem over it, and the event log read back as JSON objects.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "macos/fake_system.h"

namespace ovrin::test {

class Desktop {
public:
    explicit Desktop(std::string_view json) {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrin-desktop-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        file_ = dir_ / "desktop.json";
        std::ofstream(file_) << nlohmann::json::parse(json).dump(2);
    }
    ~Desktop() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& file() const { return file_; }

    std::unique_ptr<sys::FakeSystem> system() const { return std::make_unique<sys::FakeSystem>(file_); }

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
    std::filesystem::path dir_;
    std::filesystem::path file_;
};

}  // namespace ovrin::test
