#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "core/element.h"

namespace ovrin {

namespace {

// Routes the default logger into a string for the duration of a test.
class CapturedLog {
public:
    CapturedLog() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("captured", sink);
        logger->set_level(spdlog::level::warn);
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> previous_;
};

AccessibilityNode at(std::optional<std::string> name, std::optional<Point> pos, std::optional<Size> size) {
    AccessibilityNode n;
    n.role = Role::Button;
    n.name = std::move(name);
    n.position = pos;
    n.size = size;
    return n;
}

}  // namespace

TEST(CheckVisible, Failures) {
    struct Case { AccessibilityNode n; const char* message; };
    const Case cases[] = {
        {at("Save", std::nullopt, Size{10, 10}),
         "platform error: element \"Save\" has no position/size — cannot target by coordinates"},
        {at(std::nullopt, Point{1, 1}, std::nullopt),
         "platform error: element \"(unnamed)\" has no position/size — cannot target by coordinates"},
        {at("Save", Point{1, 1}, Size{0.4, 0}), "platform error: element \"Save\" has zero size (0x0)"},
        {at("Save", Point{1, 1}, Size{0, 19.7}), "platform error: element \"Save\" has zero size (0x20)"},
        {at("Save", Point{1, 1}, Size{0, std::nan("")}), "platform error: element \"Save\" has zero size (0xNaN)"},
        {at("a\"b", Point{1, 1}, Size{30.6, -2}), "platform error: element \"a\\\"b\" has zero size (31x-2)"},
    };
    for (const auto& c : cases) {
        auto r = check_visible(c.n);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().code(), "platform_error");
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(CheckVisible, OffscreenWarnsAndSucceeds) {
    CapturedLog log;
    EXPECT_TRUE(check_visible(at("Save", Point{-5.4, 10}, Size{10, 10})).has_value());
    EXPECT_EQ(log.text(), "warning element \"Save\" may be offscreen (position: -5, 10)\n");
}

TEST(CheckVisible, OnscreenIsQuiet) {
    CapturedLog log;
    EXPECT_TRUE(check_visible(at(std::nullopt, Point{0, 0}, Size{1, 1})).has_value());
    EXPECT_EQ(log.text(), "");
}

}  // namespace ovrin
