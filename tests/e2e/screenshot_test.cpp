// Screenshots for agents that look, through the binary on a simulated desktop: cropped
// to an element, scaled down, marked with references that later commands resolve; and
// the errors for what cannot be captured. The simulated capture is a tenth of the
// window's size in points, so the expected sizes below are in tenths.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

json button(std::string name, double x, double y) {
    return {{"AXRole", "AXButton"}, {"AXTitle", std::move(name)}, {"actions", {"AXPress"}},
            {"AXPosition", {{"x", x}, {"y", y}}}, {"AXSize", {{"width", 100}, {"height", 50}}}};
}

json desktop() {
    json window = {{"AXRole", "AXWindow"},
                   {"AXTitle", "Draw"},
                   {"AXPosition", {{"x", 0}, {"y", 0}}},
                   {"AXSize", {{"width", 800}, {"height", 600}}},
                   {"children", {button("Left", 100, 100), button("Right", 500, 300), button("Far", 5000, 5000)}}};
    return {{"frontmost", "Draw"},
            {"apps",
             {{{"name", "Draw"},
               {"pid", 500},
               {"root", {{"AXRole", "AXApplication"}, {"AXTitle", "Draw"}, {"children", {window}}}}}}}};
}

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& p) {
    const std::string bytes = read_file(p).value_or("");
    if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG") return {0, 0};
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

class Screenshots : public ::testing::Test {
protected:
    RunResult run(std::vector<std::string> args) {
        RunOptions opts;
        opts.env["HOME"] = dir_.path().string();
        opts.env["OVRIN_FAKE_DESKTOP"] = desktop_.string();
        return run_ovrin(args, opts);
    }
    fs::path shot(const std::string& name) const { return dir_.path() / name; }

    TempDir dir_;
    fs::path desktop_ = dir_.write("desktop.json", desktop().dump());
};

TEST_F(Screenshots, CropsScalesAndMarks) {
    // The window is 800 by 600: captured at 80 by 60, unchanged under the default width.
    RunResult plain = run({"screenshot", "--app", "Draw", "--path", shot("plain.png")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(png_size(shot("plain.png")), std::pair(80u, 60u));

    RunResult scaled = run({"screenshot", "--app", "Draw", "--max-width", "40", "--path", shot("scaled.png")});
    ASSERT_EQ(scaled.status, 0) << scaled.err;
    EXPECT_EQ(png_size(shot("scaled.png")), std::pair(40u, 30u));

    // Marks: the references are saved as a snapshot's, so the next command resolves them;
    // the one off the screen is not drawn.
    RunResult marked = run({"--compact", "screenshot", "--app", "Draw", "--mark", "--path", shot("marked.png")});
    ASSERT_EQ(marked.status, 0) << marked.err;
    EXPECT_NE(marked.out.find("2 references marked"), std::string::npos) << marked.out;
    EXPECT_EQ(png_size(shot("marked.png")), std::pair(80u, 60u));
    EXPECT_NE(read_file(shot("marked.png")), read_file(shot("plain.png")));
    RunResult right = run({"get-value", "@e2"});
    EXPECT_NE(right.out.find("\"Right\""), std::string::npos) << right.out << right.err;

    // Cropped to an element by reference (its app comes with it) and by selector.
    RunResult by_ref = run({"screenshot", "-e", "@e2", "--path", shot("ref.png")});
    ASSERT_EQ(by_ref.status, 0) << by_ref.err;
    EXPECT_EQ(png_size(shot("ref.png")), std::pair(10u, 5u));
    RunResult by_selector = run({"screenshot", "-e", "name=\"Left\"", "--app", "Draw", "--mark", "--path", shot("sel.png")});
    ASSERT_EQ(by_selector.status, 0) << by_selector.err;
    EXPECT_EQ(png_size(shot("sel.png")), std::pair(10u, 5u));
}

TEST_F(Screenshots, RefusesWhatItCannotShow) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"screenshot", "-e", "name=\"Far\"", "--app", "Draw"}, 1, "off the screen"},
        {{"screenshot", "--mark"}, 1, "needs the application"},
        {{"screenshot", "-e", "name=\"Left\""}, 1, "needs the application"},
        {{"screenshot", "--max-width", "8"}, 1, "--max-width must be from 16 to 4096"},
        {{"screenshot", "--max-width", "5000", "--app", "Draw"}, 1, "--max-width must be from 16 to 4096"},
        {{"--timeout", "0.2", "screenshot", "-e", "name=\"Nowhere\"", "--app", "Draw"}, 2, "element not found"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--path", shot("refused.png").string()});
        RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace ovrin::test
