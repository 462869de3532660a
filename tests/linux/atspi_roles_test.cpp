#include "linuxsys/atspi_roles.h"

#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>

#include "native/ax.h"

namespace ovrin::linuxsys {
namespace {

StateSet with(std::uint32_t state) { return StateSet{1} << state; }

TEST(AtspiRoles, TranslatesRolesAndTextLineStates) {
    struct Case {
        std::uint32_t role;
        StateSet states;
        std::string_view expected;
    };
    const Case cases[] = {
        {ATSPI_ROLE_PUSH_BUTTON, 0, "AXButton"},
        {ATSPI_ROLE_TOGGLE_BUTTON, 0, "AXButton"},
        {ATSPI_ROLE_CHECK_BOX, 0, "AXCheckBox"},
        {ATSPI_ROLE_PASSWORD_TEXT, 0, "AXSecureTextField"},
        {ATSPI_ROLE_LABEL, 0, "AXStaticText"},
        {ATSPI_ROLE_PAGE_TAB, 0, "AXTabButton"},
        {ATSPI_ROLE_SPIN_BUTTON, 0, "AXIncrementor"},
        {ATSPI_ROLE_FRAME, 0, "AXWindow"},
        {ATSPI_ROLE_DIALOG, 0, "AXWindow"},
        {ATSPI_ROLE_FILLER, 0, "AXGroup"},
        {ATSPI_ROLE_DOCUMENT_WEB, 0, "AXWebArea"},
        // GTK's entries and text views share one role; the line state tells them apart.
        {ATSPI_ROLE_TEXT, with(kStateSingleLine), "AXTextField"},
        {ATSPI_ROLE_TEXT, with(kStateMultiLine), "AXTextArea"},
        {ATSPI_ROLE_TEXT, 0, "AXTextArea"},
        {ATSPI_ROLE_ENTRY, with(kStateSingleLine), "AXTextField"},
        // Roles Qt and the browsers use that GTK 3 does not.
        {ATSPI_ROLE_SCROLL_BAR, 0, "AXSlider"},
        {ATSPI_ROLE_STATUS_BAR, 0, "AXGroup"},
        {ATSPI_ROLE_SEPARATOR, 0, "AXGroup"},
        {ATSPI_ROLE_LANDMARK, 0, "AXGroup"},
        {ATSPI_ROLE_SECTION, 0, "AXGroup"},
        {ATSPI_ROLE_HEADING, 0, "AXHeading"},
        {ATSPI_ROLE_LINK, 0, "AXLink"},
        {ATSPI_ROLE_STATIC, 0, "AXStaticText"},
        {ATSPI_ROLE_HEADER, 0, "AXBanner"},
        {ATSPI_ROLE_FOOTER, 0, "AXContentInfo"},
        {ATSPI_ROLE_CANVAS, 0, "AXImage"},
        // Roles the backend has no name for pass through under their AT-SPI name.
        {ATSPI_ROLE_REDUNDANT_OBJECT, 0, "redundant object"},
        {ATSPI_ROLE_TABLE_COLUMN_HEADER, 0, "table column header"},
        {ATSPI_ROLE_PUSH_BUTTON_MENU, 0, "AXMenuButton"},
        {ATSPI_ROLE_LAST_DEFINED, 0, "AXUnknown"},
        {4000000000U, 0, "AXUnknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ax_role_text(c.role, c.states), c.expected) << "role " << c.role << " states " << c.states;
}

// A browser's own tree and its page (read by the page scripts) name the same element
// alike: same role, same printed name, same rank among matches.
TEST(AtspiRoles, NativeAndPageNameOneElementAlike) {
    struct Case {
        std::uint32_t role;
        std::string_view page_word;
        std::string_view printed;
    };
    const Case cases[] = {
        {ATSPI_ROLE_DOCUMENT_WEB, "webarea", "webArea"},
        {ATSPI_ROLE_LINK, "link", "link"},
        {ATSPI_ROLE_HEADING, "heading", "heading"},
        {ATSPI_ROLE_SCROLL_BAR, "slider", "slider"},
        {ATSPI_ROLE_SEPARATOR, "group", "group"},
        {ATSPI_ROLE_HEADER, "banner", "banner"},
        {ATSPI_ROLE_FOOTER, "contentinfo", "contentInfo"},
        {ATSPI_ROLE_ARTICLE, "article", "article"},
        {ATSPI_ROLE_CANVAS, "image", "image"},
    };
    for (const Case& c : cases) {
        const Role native = ax::map_role(ax_role_text(c.role, 0));
        const Role page = Role::from_page(c.page_word);
        EXPECT_EQ(native, page) << c.page_word;
        EXPECT_EQ(page.serialized_name(), c.printed) << c.page_word;
        EXPECT_EQ(native.ranking_priority(), page.ranking_priority()) << c.page_word;
    }
    // Page words for roles users have no word for: fixed roles from the page, free text
    // when typed, and a word neither knows stays free text.
    const std::pair<std::string_view, Role> page_only[] = {
        {"navigationbar", Role::NavigationBar}, {"tabpanel", Role::TabPanel}, {"tree", Role::Tree},
        {"treeitem", Role::TreeItem},           {"banner", Role::Banner},     {"main", Role::Main},
        {"article", Role::Article},             {"contentinfo", Role::ContentInfo},
    };
    for (const auto& [word, role] : page_only) {
        EXPECT_EQ(Role::from_page(word), role) << word;
        EXPECT_EQ(Role::parse(word), Role::other(std::string(word))) << word;
    }
    EXPECT_EQ(Role::from_page("navigationbar").serialized_name(), "navigationBar");
    EXPECT_EQ(Role::from_page("constructor"), Role::other("constructor"));
}

// Every "AX…" text the table produces is one the backend knows, except the cell, which
// it carries as an other role (as it does on macOS): a misspelt text would turn a whole
// class of widgets into unknown roles.
TEST(AtspiRoles, EveryTranslatedTextIsKnownToTheBackend) {
    for (std::uint32_t r = 0; r < ATSPI_ROLE_LAST_DEFINED; ++r) {
        for (StateSet states : {StateSet{0}, with(kStateSingleLine)}) {
            const std::string_view text = ax_role_text(r, states);
            if (!text.starts_with("AX") || text == "AXCell") continue;
            EXPECT_NE(ax::map_role(text).kind(), Role::Other) << text << " for " << atspi_role_name(r);
        }
    }
}

TEST(AtspiRoles, ValueKindsDoNotOverlapAndPasswordsAreNeverRead) {
    for (std::uint32_t r = 0; r < ATSPI_ROLE_LAST_DEFINED; ++r) {
        const int kinds = int(is_text_role(r)) + int(is_value_role(r)) + int(is_checkable_role(r));
        EXPECT_LE(kinds, 1) << atspi_role_name(r);
    }
    EXPECT_FALSE(is_text_role(ATSPI_ROLE_PASSWORD_TEXT));
    EXPECT_TRUE(is_text_role(ATSPI_ROLE_TEXT));
    EXPECT_TRUE(is_value_role(ATSPI_ROLE_SLIDER));
    EXPECT_TRUE(is_checkable_role(ATSPI_ROLE_CHECK_BOX));
}

// The numbers the binding decides by are AT-SPI's own.
TEST(AtspiRoles, RoleAndStateNumbersAreAtspis) {
    const std::pair<std::uint32_t, int> numbers[] = {
        {kRoleApplication, ATSPI_ROLE_APPLICATION}, {kRoleFiller, ATSPI_ROLE_FILLER},
        {kStateActive, ATSPI_STATE_ACTIVE},         {kStateChecked, ATSPI_STATE_CHECKED},
        {kStateEnabled, ATSPI_STATE_ENABLED},       {kStateFocused, ATSPI_STATE_FOCUSED},
        {kStateMultiLine, ATSPI_STATE_MULTI_LINE},  {kStatePressed, ATSPI_STATE_PRESSED},
        {kStateShowing, ATSPI_STATE_SHOWING},       {kStateSingleLine, ATSPI_STATE_SINGLE_LINE},
        {kStateVisible, ATSPI_STATE_VISIBLE},
    };
    for (const auto& [ours, atspi] : numbers) EXPECT_EQ(ours, static_cast<std::uint32_t>(atspi));
}

}  // namespace
}  // namespace ovrin::linuxsys
