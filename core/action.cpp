#include "core/action.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace ovrin {

std::string default_screenshot_path(std::int64_t pid) {
    return std::string(kScreenshotPrefix) + std::to_string(pid) + std::string(kScreenshotSuffix);
}

std::string_view debug_name(MouseButton b) {
    switch (b) {
        case MouseButton::Left: return "Left";
        case MouseButton::Right: return "Right";
        case MouseButton::Middle: return "Middle";
    }
    return "Left";
}

std::string_view debug_name(ScrollDirection d) {
    switch (d) {
        case ScrollDirection::Up: return "Up";
        case ScrollDirection::Down: return "Down";
        case ScrollDirection::Left: return "Left";
        case ScrollDirection::Right: return "Right";
    }
    return "Down";
}

std::optional<ScrollDirection> parse_scroll_direction(std::string_view text) {
    const std::string lower = to_lower(text);
    if (lower == "up") return ScrollDirection::Up;
    if (lower == "down") return ScrollDirection::Down;
    if (lower == "left") return ScrollDirection::Left;
    if (lower == "right") return ScrollDirection::Right;
    return std::nullopt;
}

nlohmann::ordered_json to_json(const ActionResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["success"] = r.success;
    if (r.message) j["message"] = *r.message;
    if (r.path) j["path"] = *r.path;
    if (r.data) j["data"] = *r.data;
    return j;
}

}  // namespace ovrin
