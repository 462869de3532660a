// Whole-file reads and replacing writes, on the real file system.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "posix/files.h"

namespace fs = std::filesystem;
using namespace ovrin::posix;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ovrin-files-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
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

}  // namespace
