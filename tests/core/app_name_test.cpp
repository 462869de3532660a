#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_name.h"

namespace ovrin {

// The one rule every layer resolves an application name by: each rule is tried over the
// whole list before the next, so a later application's better answer wins over an
// earlier one's weaker answer.
TEST(FindAppByName, ExactBeforeOtherNamesBeforePrefixes) {
    const std::vector<std::string> editor_others = {"gedit"};
    const std::vector<std::string> terminal_others = {"gnome-terminal-server", "Terminal"};
    const std::vector<AppNames> apps = {
        {"Text Editor", editor_others},
        {"Terminal Helper"},
        {"gnome-terminal", terminal_others},
        {"Terminal"},
        {"Straße"},
    };
    struct Case {
        const char* wanted;
        std::optional<std::size_t> found;
    };
    const Case cases[] = {
        {"terminal", 3},       // a listed name exactly beats an earlier other name
        {"TEXT EDITOR", 0},    // compared lower-cased
        {"gedit", 0},          // an other name exactly
        {"gnome-terminal", 2}, // exactly, though it is also a prefix of an other name
        {"term", 1},           // the first listed name with that prefix
        {"gnome-terminal-s", 2},  // a prefix of an other name only
        {"STRASSE", std::nullopt},  // lower-casing, not case folding
        {"straße", 4},
        {"", std::nullopt},    // the empty name is nobody's prefix
        {"Calculator", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_app_by_name(c.wanted, apps), c.found) << c.wanted;
}

TEST(FindAppByName, OneNameAnswersByTheSameRule) {
    EXPECT_TRUE(answers_to_name("Chromium on port 9222", "chromium"));
    EXPECT_TRUE(answers_to_name("Chromium", "CHROMIUM"));
    EXPECT_FALSE(answers_to_name("Chromium", "chromium on port"));
    EXPECT_FALSE(answers_to_name("Chromium", ""));
}

}  // namespace ovrin
