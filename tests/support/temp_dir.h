// Temporary folders for tests: a fresh, uniquely named folder that is removed with
// everything in it when the object goes away, and reading a file back whole. Every test
// program uses these rather than a folder of its own making: names from mkdtemp never
// collide between test programs that CTest runs side by side.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::test {

class TempDir {
public:
    // `prefix` names the folder's kind in /tmp ("ovrin-home", "ovrin-desktop"), so a
    // folder left by a crashed test says which test left it.
    explicit TempDir(std::string_view prefix = "ovrin-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `content` to `name` inside the folder (parents created) and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace ovrin::test
