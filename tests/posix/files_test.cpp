// Whole-file reads and replacing writes, on the real file system.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "posix/files.h"
#include "posix/json_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace ovrin::posix;

namespace {

class Files : public ::testing::Test {
protected:
    ovrin::test::TempDir tmp_{"ovrin-files"};
    const fs::path dir_ = tmp_.path();
};

TEST_F(Files, ReadAllTakesEverythingFromAPipe) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string big(200'000, 'x');  // more than one read and more than the pipe holds
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < big.size()) done += static_cast<std::size_t>(::write(ends[1], big.data() + done, big.size() - done));
        ::close(ends[1]);
    });
    auto got = read_all(ends[0]);
    writer.join();
    ::close(ends[0]);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, big);
    EXPECT_FALSE(read_all(-1).has_value());
}

TEST_F(Files, ADirectoryOrAMissingFileIsUnreadableNotEmpty) {
    EXPECT_FALSE(read_file(dir_).has_value());
    EXPECT_FALSE(read_file(dir_ / "missing").has_value());
    std::ofstream(dir_ / "empty");
    EXPECT_EQ(read_file(dir_ / "empty"), std::optional<std::string>(""));
}

TEST_F(Files, ReplacingWritesWholeWithThePlainCreateMode) {
    const fs::path file = dir_ / "refs.json";
    const mode_t old = ::umask(027);
    ASSERT_TRUE(write_file_replacing(file, "first").has_value());
    ASSERT_TRUE(write_file_replacing(file, "second").has_value());
    ::umask(old);
    EXPECT_EQ(read_file(file), std::optional<std::string>("second"));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, AWriteIntoAMissingFolderFailsAndSaysWhy) {
    auto written = write_file_replacing(dir_ / "no" / "such" / "file", "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), std::errc::no_such_file_or_directory);
}

// Only a regular file is read, and only up to the bound: a FIFO in a file's place
// neither blocks nor passes for a file, and a file past the bound is unreadable.
TEST_F(Files, ReadsAreBoundedAndOnlyOfRegularFiles) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_file(fifo).has_value());  // returns at once: no writer is waited for
    EXPECT_FALSE(read_file("/dev/zero").has_value());

    const fs::path file = dir_ / "state.json";
    std::ofstream(file) << std::string(100, 'x');
    EXPECT_EQ(read_file(file, 100), std::optional<std::string>(std::string(100, 'x')));
    EXPECT_FALSE(read_file(file, 99).has_value());
}

TEST_F(Files, ReplacingWritesWithEachMode) {
    const mode_t old = ::umask(022);
    const fs::path secret = dir_ / "secret.json";
    ASSERT_TRUE(write_file_replacing(secret, "a", FileMode::private_to_user).has_value());
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));

    // A file its owner made private stays private when it is replaced; a new one gets
    // the plain mode.
    const fs::path kept = dir_ / "desktop.json";
    std::ofstream(kept) << "old";
    fs::permissions(kept, fs::perms(0600));
    ASSERT_TRUE(write_file_replacing(kept, "new", FileMode::like_existing).has_value());
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0600));
    EXPECT_EQ(read_file(kept), std::optional<std::string>("new"));
    const fs::path fresh = dir_ / "fresh.json";
    ASSERT_TRUE(write_file_replacing(fresh, "x", FileMode::like_existing).has_value());
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0644));
    ::umask(old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

// A state file is written whole and private, read back as it was (text that is not
// UTF-8 as U+FFFD); one that is not JSON, nested past the bound or missing is no value.
TEST_F(Files, JsonStateFilesRoundTripAndBadOnesReadAsNothing) {
    const fs::path path = dir_ / "cache.json";
    const nlohmann::json value = {{"app", "Code"}, {"port", 9222}, {"name", "Caf\xe9"}};
    ASSERT_TRUE(write_json_file(path, value, 2).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto read = read_json_file(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)["port"], 9222);
    EXPECT_EQ((*read)["name"], "Caf\uFFFD");

    const std::string deep = std::string(300, '[') + std::string(300, ']');
    for (const std::string& text : {std::string("{\"port\": "), deep, std::string()}) {
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_FALSE(read_json_file(path).has_value()) << text.substr(0, 20);
    }
    EXPECT_FALSE(read_json_file(dir_ / "missing.json").has_value());
}

}  // namespace
