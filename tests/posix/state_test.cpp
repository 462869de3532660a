// Where the state lives: the user's home from the environment or the password database,
// never the working folder or the root, and a private ~/.ovrin.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix/state.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace ovrin::posix;

namespace {

// Sets (or, with nullopt, unsets) one environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string password_home() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class State : public ::testing::Test {
protected:
    ovrin::test::TempDir tmp_{"ovrin-state"};
    const fs::path dir_ = tmp_.path();
};

TEST(Uid, IsThisProcesssRealUser) { EXPECT_EQ(current_uid(), static_cast<unsigned>(::getuid())); }

// HOME first, then USERPROFILE; a value that would put the state under the working
// folder or the root (empty, relative) or that is not text counts as unset, and then the
// password database's home is used.
TEST(HomeDirectory, FromTheEnvironmentOrThePasswordDatabase) {
    const std::string pw = password_home();
    ASSERT_FALSE(pw.empty());
    struct Case {
        std::optional<std::string> home, profile;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/home/someone", "/profile", "/home/someone"},
        {std::nullopt, "/profile", "/profile"},
        {"", "/profile", "/profile"},
        {"relative/home", std::nullopt, pw},
        {".", std::nullopt, pw},
        {"", "", pw},
        {std::string("/bad\xff"), std::nullopt, pw},
        {std::nullopt, std::nullopt, pw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)") + " / " + c.profile.value_or("(unset)"));
        EnvVar home("HOME", c.home);
        EnvVar profile("USERPROFILE", c.profile);
        const auto got = home_directory();
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->string(), c.expected);
        EXPECT_TRUE(got->is_absolute());
        const auto file = state_file("refs.json");
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(*file, fs::path(c.expected) / ".ovrin" / "refs.json");
    }
}

TEST_F(State, TheFolderIsCreatedAndKeptPrivate) {
    EnvVar home("HOME", dir_.string());
    // A reader's path creates nothing.
    ASSERT_TRUE(state_file("refs.json").has_value());
    EXPECT_FALSE(fs::exists(dir_ / ".ovrin"));

    const auto made = state_directory();
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(*made, dir_ / ".ovrin");
    EXPECT_EQ(mode_of(*made), 0700u);

    // A folder an older version made readable to others is narrowed.
    ASSERT_EQ(::chmod(made->c_str(), 0755), 0);
    ASSERT_TRUE(state_directory().has_value());
    EXPECT_EQ(mode_of(*made), 0700u);
}

// Something else in the folder's place is refused, never followed or replaced.
TEST_F(State, AnythingButOurOwnFolderIsRefused) {
    EnvVar home("HOME", dir_.string());
    const fs::path place = dir_ / ".ovrin";
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms(0755));

    fs::create_directory_symlink(elsewhere, place);
    auto linked = state_directory();
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), place.string() + " is not a directory");
    fs::remove(place);

    std::ofstream(place) << "x";
    auto file = state_directory();
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), place.string() + " is not a directory");
    EXPECT_EQ(mode_of(elsewhere), 0755u);  // not narrowed through the link
}

}  // namespace
