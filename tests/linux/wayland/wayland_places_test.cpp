// Where Wayland windows and elements are: sway's tree read with its bounds, commands built
// from numbers only, and the toolkit table that turns a window-relative place into a
// screen one (the numbers are what GTK 3, GTK 4.8 and Qt 6 answered on headless sway).
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linuxsys/toolkit_rules.h"
#include "linuxsys/wayland/sway_ipc.h"

namespace ovrin {
namespace {

using linuxsys::Extents;
using linuxsys::screen_place;
using namespace wayland;

TEST(SwayTree, WindowsWithPlacesAndProcesses) {
    const std::string tree = R"({"id":1,"type":"root","nodes":[{"id":3,"type":"output","nodes":[
        {"id":4,"type":"workspace","nodes":[],"floating_nodes":[
          {"id":5,"type":"floating_con","pid":2897,"app_id":"gtk3-widget-factory","name":"Factory",
           "focused":false,"rect":{"x":10,"y":34,"width":800,"height":600},
           "window_rect":{"x":0,"y":0,"width":800,"height":600}},
          {"id":7,"type":"floating_con","pid":3275,"app_id":null,"window":4194307,
           "window_properties":{"instance":"xterm"},"name":"X","focused":true,
           "rect":{"x":100,"y":50,"width":300,"height":220},
           "window_rect":{"x":2,"y":20,"width":296,"height":198}}]}]}]})";
    const auto windows = parse_sway_tree(tree);
    ASSERT_TRUE(windows) << windows.error().text;
    ASSERT_EQ(windows->size(), 2u);
    EXPECT_EQ((*windows)[0].con_id, 5);
    EXPECT_EQ((*windows)[0].pid, 2897);
    EXPECT_EQ((*windows)[0].client, (x11::Rect{10, 34, 800, 600}));
    EXPECT_EQ((*windows)[1].app_id, "xterm");
    // The surface is inside the container's borders and title.
    EXPECT_EQ((*windows)[1].client, (x11::Rect{102, 70, 296, 198}));
    EXPECT_TRUE((*windows)[1].focused);
}

TEST(SwayTree, UntrustedAnswersAreBounded) {
    EXPECT_FALSE(parse_sway_tree("not json"));
    EXPECT_FALSE(parse_sway_tree("[1,2]"));
    // Nesting far past any real tree is walked no deeper than the bound, without failing.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += R"({"type":"con","nodes":[)";
    deep += "{}";
    for (int i = 0; i < 5000; ++i) deep += "]}";
    const auto walked = parse_sway_tree(deep);
    ASSERT_TRUE(walked);
    EXPECT_TRUE(walked->empty());
    // A title of any length is cut; coordinates far off any screen are clamped.
    const std::string huge = R"({"type":"con","nodes":[{"id":9,"type":"con","pid":1,"app_id":"a","name":")" +
                             std::string(100000, 'x') +
                             R"(","rect":{"x":99999999999,"y":0,"width":1,"height":1},"window_rect":{}}]})";
    const auto cut = parse_sway_tree(huge);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->size(), 1u);
    EXPECT_LE((*cut)[0].title.size(), 1024u);
    EXPECT_EQ((*cut)[0].frame.x, 1000000);
}

TEST(SwayCommands, NumbersOnly) {
    EXPECT_EQ(sway_move_command(42, 97, -3), "[con_id=42] move position 97 -3");
    EXPECT_EQ(sway_resize_command(42, 640, 480), "[con_id=42] resize set width 640 px height 480 px");
    EXPECT_EQ(sway_focus_command(7), "[con_id=7] focus");
    EXPECT_EQ(sway_kill_command(7), "[con_id=7] kill");
}

TEST(ScreenPlace, ToolkitDecorations) {
    struct Case {
        const char* toolkit;
        Extents window;                // sway's surface rectangle
        Extents frame;                 // the window object's own extents
        std::vector<Extents> children;
        int x, y;                      // the element's window-relative place
        int screen_x, screen_y;
    };
    const int hidden = std::numeric_limits<std::int32_t>::min();
    const Case cases[] = {
        // GTK 3: a 1467×784 frame around a 1415×732 window, its shadow 26 left and 23 on top.
        {"GTK 3", {0, 34, 1415, 732}, {0, 0, 1467, 784},
         {{26, 23, 1415, 47}, {26, 70, 1415, 685}, {hidden, hidden, 1, 1}}, 126, 73, 100, 84},
        // GTK 4.8 and Qt 6: the frame is the window.
        {"GTK 4", {320, 160, 640, 480}, {0, 0, 640, 480}, {{10, 57, 620, 400}}, 17, 45, 337, 205},
        {"Qt 6", {272, 125, 735, 549}, {0, 0, 735, 549}, {{6, 6, 723, 42}}, 6, 54, 278, 179},
        // An X11 program under Xwayland tells the screen's places: the frame is where sway
        // has the window, and nothing is added, its shadow or none.
        {"GTK 3 under Xwayland", {200, 150, 600, 400}, {200, 150, 600, 400}, {{200, 150, 260, 400}}, 200, 360, 200, 360},
        {"GTK 3 under Xwayland, shadowed", {200, 150, 600, 400}, {174, 127, 652, 452}, {{200, 150, 600, 400}}, 230, 170,
         230, 170},
    };
    for (const Case& c : cases) {
        const auto p = screen_place(c.window, c.frame, c.children, c.x, c.y);
        EXPECT_EQ(p.x, c.screen_x) << c.toolkit;
        EXPECT_EQ(p.y, c.screen_y) << c.toolkit;
    }
}

}  // namespace
}  // namespace ovrin
