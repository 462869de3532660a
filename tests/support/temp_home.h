// For tests of what ovrin keeps under HOME (refs, caches): HOME pointed at a fresh
// temporary folder for the length of a test, and reading a file back whole.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace ovrin::test {

// HOME pointed at a fresh temporary folder, restored (or unset again) afterwards.
class TempHome {
public:
    TempHome() {
        if (const char* old = std::getenv("HOME")) old_ = old;
        setenv("HOME", dir_.path().c_str(), 1);
    }
    ~TempHome() {
        if (old_)
            setenv("HOME", old_->c_str(), 1);
        else
            unsetenv("HOME");
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_{"ovrin-home"};
    std::optional<std::string> old_;
};

// The file's text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) { return read_file(p).value_or(""); }

}  // namespace ovrin::test
