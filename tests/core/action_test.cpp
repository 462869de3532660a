#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/action.h"

namespace ovrin {

TEST(ScrollDirection, Parse) {
    struct Case { const char* in; std::optional<ScrollDirection> out; };
    const Case cases[] = {
        {"up", ScrollDirection::Up},
        {"UP", ScrollDirection::Up},
        {"Down", ScrollDirection::Down},
        {"left", ScrollDirection::Left},
        {"rIgHt", ScrollDirection::Right},
        {"", std::nullopt},
        {" up", std::nullopt},
        {"up ", std::nullopt},
        {"upward", std::nullopt},
        {"north", std::nullopt},
        {"R\u0130GHT", std::nullopt},  // dotted I lower-cases to i + combining dot, never "right"
    };
    for (const auto& c : cases) EXPECT_EQ(parse_scroll_direction(c.in), c.out) << c.in;
}

// The direction names reach printed results ("scrolled up via CDP"), the button names
// the log: a change here changes what users and scripts read, so the table is pinned.
TEST(ActionWireContract, DirectionAndButtonNames) {
    EXPECT_EQ(debug_name(ScrollDirection::Up), "Up");
    EXPECT_EQ(debug_name(ScrollDirection::Down), "Down");
    EXPECT_EQ(debug_name(ScrollDirection::Left), "Left");
    EXPECT_EQ(debug_name(ScrollDirection::Right), "Right");
    EXPECT_EQ(debug_name(MouseButton::Left), "Left");
    EXPECT_EQ(debug_name(MouseButton::Right), "Right");
    EXPECT_EQ(debug_name(MouseButton::Middle), "Middle");
}

TEST(ActionResultJson, SuccessFirstThenPresentMembers) {
    ActionResult r;
    r.message = "clicked";
    EXPECT_EQ(to_json(r).dump(), R"({"success":true,"message":"clicked"})");

    ActionResult shot;
    shot.data = std::nullopt;
    shot.path = "/tmp/a.png";
    shot.message = "saved";
    EXPECT_EQ(to_json(shot).dump(), R"({"success":true,"message":"saved","path":"/tmp/a.png"})");

    ActionResult all{"m", "p", "d", false};
    EXPECT_EQ(to_json(all).dump(), R"({"success":false,"message":"m","path":"p","data":"d"})");
    EXPECT_EQ(to_json(ActionResult{}).dump(), R"({"success":true})");
}

}  // namespace ovrin
