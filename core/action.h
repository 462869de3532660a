// Action: one input operation handed to Platform::perform, and its ActionResult.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/selector.h"

namespace ovrin {

enum class MouseButton { Left = 0, Right = 1, Middle = 2 };
enum class ScrollDirection { Up = 0, Down = 1, Left = 2, Right = 3 };

std::string_view debug_name(MouseButton b);
std::string_view debug_name(ScrollDirection d);
// Full Unicode lower-casing, then exactly up/down/left/right; no trimming.
std::optional<ScrollDirection> parse_scroll_direction(std::string_view text);

using Coordinates = std::pair<double, double>;

struct ClickAction {
    std::optional<Selector> selector;
    std::optional<Coordinates> coordinates;
    MouseButton button = MouseButton::Left;
    std::uint32_t count = 1;
};
struct TypeAction {
    std::string text;
    std::optional<Selector> selector;
    bool submit = false;
};
struct KeyPressAction {
    std::string key;
    std::optional<std::string> app;
};
struct ScrollAction {
    ScrollDirection direction = ScrollDirection::Down;
    std::uint32_t amount = 3;
    std::optional<std::string> app;
    std::optional<Selector> selector;
};
struct MoveMouseAction {
    std::optional<Selector> selector;
    std::optional<Coordinates> coordinates;
};
struct DragAction {
    double from_x = 0, from_y = 0, to_x = 0, to_y = 0;
};
struct FocusAction {
    Selector selector;
};
struct ScreenshotAction {
    std::optional<std::string> path;  // absent: default_screenshot_path of the process
    std::optional<std::string> app;
};

// Where a screenshot goes when no path is given: /tmp/ovrin-screenshot-PID.png. The name
// is predictable, so whoever writes there must first create the file itself, exclusively;
// when the name is taken, a fresh one keeps the prefix and the suffix.
inline constexpr std::string_view kScreenshotPrefix = "/tmp/ovrin-screenshot-";
inline constexpr std::string_view kScreenshotSuffix = ".png";
std::string default_screenshot_path(std::int64_t pid);

using Action = std::variant<ClickAction, TypeAction, KeyPressAction, ScrollAction, MoveMouseAction,
                            DragAction, FocusAction, ScreenshotAction>;

struct ActionResult {
    std::optional<std::string> message;
    std::optional<std::string> path;
    std::optional<std::string> data;
    bool success = true;
};

// {"success", then "message", "path", "data" when present}
nlohmann::ordered_json to_json(const ActionResult& r);

}  // namespace ovrin
