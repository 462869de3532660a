// Starting tools: what they are given and what they give back, their deadline, and what
// they inherit of ours.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "process/process.h"

namespace ovrin {
namespace {

TEST(RunProcess, LargeInputAndOutputDoNotDeadlock) {
    const std::string big(1 << 20, 'x');
    auto r = sys::run_process({"cat"}, big, true);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out.size(), big.size());
}

TEST(RunProcess, StartFailuresAndSignals) {
    auto missing = sys::run_process({"ovrin-no-such-tool"}, std::nullopt, true);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.start_error.empty());
    EXPECT_FALSE(sys::run_process({}, std::nullopt, true).started);

    // A child that exits without reading its input does not take us down.
    auto closed = sys::run_process({"sh", "-c", "exec 0<&-; kill -TERM $$"}, std::string(1 << 20, 'y'), true);
    EXPECT_TRUE(closed.started);
    EXPECT_EQ(closed.exit_status, 128 + 15);
}

// A tool that does not finish is stopped at its deadline and its run is a failure,
// whether its output is captured or inherited; the wait is never open-ended.
TEST(RunProcess, AToolPastItsDeadlineIsStopped) {
    using namespace std::chrono_literals;
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture);
        const auto start = std::chrono::steady_clock::now();
        auto r = sys::run_process({"sleep", "30"}, std::nullopt, capture, 1s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // did not wait for it
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.timed_out);
        EXPECT_NE(r.exit_status, 0);
        if (capture) {
            EXPECT_EQ(r.err, "sleep did not finish within 1000 ms and was stopped\n");
        }
    }
    // A child that exits while a program it started holds the pipes open is done when it
    // exits, with what it wrote.
    const auto start = std::chrono::steady_clock::now();
    auto left_behind = sys::run_process({"sh", "-c", "sleep 30 & echo started"}, std::nullopt, true, 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_FALSE(left_behind.timed_out);
    EXPECT_EQ(left_behind.exit_status, 0);
    EXPECT_EQ(left_behind.out, "started\n");
}

// A child holds its standard streams and nothing else of ours, even a descriptor some
// library opened without close-on-exec.
TEST(RunProcess, ChildrenInheritNoOtherDescriptor) {
    const int open_fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(open_fd, 0);
    const int stray = ::dup2(open_fd, 57);
    ::close(open_fd);
    ASSERT_EQ(stray, 57);
    const auto r = sys::run_process({"sh", "-c", "if [ -e /proc/$$/fd/57 ]; then echo held; else echo closed; fi"},
                                    std::string("in"), true);
    ::close(stray);
    EXPECT_EQ(r.out, "closed\n");
}

}  // namespace
}  // namespace ovrin
