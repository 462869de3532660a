#include <gtest/gtest.h>

#include "core/role.h"

namespace ovrin {

TEST(Role, ParseTable) {
    struct Case { const char* in; Role out; };
    const Case cases[] = {
        {"Button", Role::Button},
        {"BUTTON", Role::Button},
        {"button", Role::Button},
        {"text", Role::StaticText},
        {"StaticText", Role::StaticText},
        {"progress", Role::ProgressIndicator},
        {"progressindicator", Role::ProgressIndicator},
        {"PopUpButton", Role::PopUpButton},
        {"SecureTextField", Role::SecureTextField},
        {"search", Role::Search},
        // Fixed roles the word table leaves out stay free text.
        {"Tree", Role::other("tree")},
        {"unknown", Role::other("unknown")},
        {"systemwide", Role::other("systemwide")},
        {"", Role::other("")},
        {"static text", Role::other("static text")},
        {"scroll-area", Role::other("scroll-area")},
        {"AXCustom", Role::other("axcustom")},
        // Full Unicode lower-casing of the stored text.
        {"İ", Role::other("i\u0307")},
        {"ΟΔΟΣ", Role::other("οδος")},
        // A Kelvin sign lower-cases to a plain k, which then spells a known word.
        {"LIN\u212A", Role::Link},
    };
    for (const auto& c : cases) EXPECT_EQ(Role::parse(c.in), c.out) << c.in;
}

TEST(Role, OtherComparesItsText) {
    EXPECT_EQ(Role::other("toggle"), Role::other("toggle"));
    EXPECT_NE(Role::other("toggle"), Role::other("Toggle"));
    EXPECT_NE(Role::other("tree"), Role(Role::Tree));
    EXPECT_NE(Role(Role::Button), Role(Role::Link));
}

// The serialized names are the "role" of every element printed and of every snapshot
// and refs file; the display names are what messages show. Both are part of what ovrin
// promises its readers, so the rows are pinned as they stand.
TEST(RoleWireContract, DisplayAndSerializedNames) {
    struct Case { Role role; const char* display; const char* serialized; };
    const Case cases[] = {
        {Role::Application, "Application", "application"},
        {Role::PopUpButton, "PopUpButton", "popUpButton"},
        {Role::StaticText, "StaticText", "staticText"},
        {Role::DisclosureTriangle, "DisclosureTriangle", "disclosureTriangle"},
        {Role::ContentInfo, "ContentInfo", "contentInfo"},
        {Role::SystemWide, "SystemWide", "systemWide"},
        {Role::Unknown, "Unknown", "unknown"},
        {Role::other("axcustom"), R"(Other("axcustom"))", "axcustom"},
        {Role::other(R"(a"b)"), R"(Other("a\"b"))", R"(a"b)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.role.display_name(), c.display);
        EXPECT_EQ(c.role.serialized_name(), c.serialized);
    }
}

// The one table answers every question about a role; these rows pin the answers the
// commands relied on before the facts moved here from five files.
TEST(Role, FactsFromTheOneTable) {
    struct Case { Role role; bool interactive; unsigned priority; bool shows_value; std::string_view code; };
    const Case cases[] = {
        {Role::Button, true, 2, false, "btn"},
        {Role::TextField, true, 2, true, "txt"},
        {Role::Link, true, 2, true, "lnk"},
        {Role::MenuItem, true, 1, false, "mni"},
        {Role::ListItem, true, 1, false, "lst"},
        {Role::TableRow, false, 1, false, "tbl"},
        {Role::TreeItem, false, 1, false, "\u00B7\u00B7\u00B7"},
        {Role::StaticText, false, 0, true, "lbl"},
        {Role::Paragraph, false, 0, true, "\u00B7\u00B7\u00B7"},
        {Role::Window, false, 0, false, "win"},
        {Role::other("AXCell"), false, 0, false, "\u00B7\u00B7\u00B7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role.display_name());
        EXPECT_EQ(c.role.interactive(), c.interactive);
        EXPECT_EQ(c.role.ranking_priority(), c.priority);
        EXPECT_EQ(c.role.shows_value(), c.shows_value);
        EXPECT_EQ(c.role.observe_code(), c.code);
    }
}

TEST(Role, FromNativeText) {
    struct Case { std::string_view text; Role role; };
    const Case cases[] = {
        {"AXButton", Role::Button},       {"AXAlert", Role::Dialog},    {"AXIncrementor", Role::Stepper},
        {"AXRow", Role::ListItem},        {"AXColumn", Role::TableColumn}, {"AXBrowser", Role::Tree},
        {"AXTabButton", Role::Tab},       {"AXSearchField", Role::Search}, {"", Role::Unknown},
        {"AXDateField", Role::DatePicker}, {"AXCell", Role::other("AXCell")},
        {"axbutton", Role::other("axbutton")},  // native texts are exact
    };
    for (const auto& c : cases) EXPECT_EQ(Role::from_native(c.text), c.role) << c.text;
}

}  // namespace ovrin
