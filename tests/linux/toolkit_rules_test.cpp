// The toolkit rules on reads built here, shaped as the toolkits answer (GTK 4.8's
// calculator, Mousepad's menus, PCManFM's folder view): what a user reads is what comes out.
#include "linuxsys/toolkit_rules.h"

#include <string>
#include <vector>

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

namespace ovrin::linuxsys {
namespace {

ObjectRef ref(int n) { return {":1.7", "/org/a11y/atspi/accessible/" + std::to_string(n)}; }

ObjectInfo object(std::uint32_t role, std::string name, std::vector<int> kids = {}, std::string description = "") {
    ObjectInfo info;
    info.role = role;
    info.name = std::move(name);
    info.description = std::move(description);
    info.children.emplace();
    for (int k : kids) info.children->push_back(ref(k));
    return info;
}

ObjectInfo label(std::string text) {
    ObjectInfo info = object(ATSPI_ROLE_LABEL, text);
    info.text = std::move(text);
    return info;
}

TEST(ToolkitRules, NamesComeOutAsTheScreenShowsThem) {
    ObjectMap read;
    // GTK 4.8: "9 9" over a label "9"; a class-named button whose label shows "π"; a
    // class-named button with no text but its tooltip.
    read[ref(1)] = object(ATSPI_ROLE_PUSH_BUTTON, "9 9", {2});
    read[ref(2)] = label("9");
    read[ref(3)] = object(ATSPI_ROLE_PUSH_BUTTON, "GtkButton", {4}, "Pi [Ctrl+P]");
    read[ref(4)] = label("π");
    read[ref(5)] = object(ATSPI_ROLE_PUSH_BUTTON, "GtkMenuButton", {}, "Primary menu");
    // A menu button around a button of its own: the inner button's label is not the outer's.
    read[ref(6)] = object(ATSPI_ROLE_PUSH_BUTTON, "GtkMenuButton", {7}, "Mode selection");
    read[ref(7)] = object(ATSPI_ROLE_PUSH_BUTTON, "Basic", {8});
    read[ref(8)] = object(ATSPI_ROLE_PANEL, "", {9});
    read[ref(9)] = label("Basic");
    // Two labels that say different things name nothing.
    read[ref(10)] = object(ATSPI_ROLE_PUSH_BUTTON, "", {11, 12});
    read[ref(11)] = label("Open");
    read[ref(12)] = label("Ctrl+O");
    // A name said twice that is not its label's text stays.
    read[ref(13)] = object(ATSPI_ROLE_PUSH_BUTTON, "ha ha", {14});
    read[ref(14)] = label("laugh");
    // Mousepad pads its menu items; PCManFM's icons carry their label as text.
    read[ref(15)] = object(ATSPI_ROLE_MENU_ITEM, "Save As...      ");
    read[ref(16)] = object(ATSPI_ROLE_ICON, "");
    read[ref(16)].text = "report.txt";
    // A class name on what is no control is dropped too; a name like one is kept.
    read[ref(17)] = object(ATSPI_ROLE_TEXT, "GtkSourceView");
    read[ref(18)] = object(ATSPI_ROLE_LABEL, "Gtkfoo");

    // GTK 3's file chooser: a nameless entry beside its caption; one with a name keeps it.
    read[ref(19)] = object(ATSPI_ROLE_FILLER, "", {20, 21, 22, 23});
    read[ref(20)] = object(ATSPI_ROLE_TEXT, "");
    read[ref(21)] = label("Name:");
    read[ref(22)] = object(ATSPI_ROLE_TEXT, "Search");
    read[ref(23)] = label("Folder");

    // The label as written (its shortcut key underlined) and as shown.
    read[ref(24)] = object(ATSPI_ROLE_PUSH_BUTTON, "_Close Close", {25});
    read[ref(25)] = label("Close");

    apply_toolkit_rules(read);

    const std::vector<std::pair<int, std::string>> names = {
        {1, "9"},   {3, "π"},       {5, ""},      {6, ""},          {7, "Basic"},      {10, ""},
        {13, "ha ha"}, {15, "Save As..."}, {16, "report.txt"}, {17, ""}, {18, "Gtkfoo"}, {20, "Name"},
        {22, "Search"}, {24, "Close"},
    };
    for (const auto& [n, name] : names) EXPECT_EQ(read[ref(n)].name, name) << "object " << n;
    // The description (the tooltip) is left for the name to fall back on.
    EXPECT_EQ(read[ref(5)].description, "Primary menu");
    EXPECT_EQ(read[ref(3)].description, "Pi [Ctrl+P]");
}

// qt6ct's window is a filler right below the application; a filler inside a window, or a
// filler an application did not list as its own, stays what it is.
TEST(ToolkitRules, ATopLevelFillerIsTheWindow) {
    ObjectMap read;
    read[ref(1)] = object(ATSPI_ROLE_APPLICATION, "qt6ct", {2, 5});
    read[ref(2)] = object(ATSPI_ROLE_FILLER, "Qt6 Configuration Tool", {3});
    read[ref(3)] = object(ATSPI_ROLE_FILLER, "", {4});
    read[ref(4)] = object(ATSPI_ROLE_PUSH_BUTTON, "Hide");
    read[ref(5)] = object(ATSPI_ROLE_DIALOG, "Font");
    read[ref(6)] = object(ATSPI_ROLE_FILLER, "");
    apply_toolkit_rules(read);
    EXPECT_EQ(read[ref(2)].role, std::uint32_t(ATSPI_ROLE_FRAME));
    EXPECT_TRUE(is_window_role(read[ref(2)].role));
    EXPECT_EQ(read[ref(2)].name, "Qt6 Configuration Tool");
    EXPECT_EQ(read[ref(3)].role, std::uint32_t(ATSPI_ROLE_FILLER));
    EXPECT_EQ(read[ref(5)].role, std::uint32_t(ATSPI_ROLE_DIALOG));
    EXPECT_EQ(read[ref(6)].role, std::uint32_t(ATSPI_ROLE_FILLER));
}

TEST(ToolkitRules, ClassNamesAreToldFromNames) {
    for (const char* name : {"GtkButton", "GtkMenuButton", "AdwLeaflet", "AdwGizmo", "QtQuickItem", "GtkImage2"})
        EXPECT_TRUE(is_class_name(name)) << name;
    for (const char* name : {"", "Gtk", "Gtkbutton", "Gtk Button", "GTK", "Save", "Adw-Thing", "QWidget x", "Quit"})
        EXPECT_FALSE(is_class_name(name)) << name;
}

TEST(ToolkitRules, TextsAreAskedUpToTheirEndOrTheBound) {
    EXPECT_EQ(text_request_end(1), 1);
    EXPECT_EQ(text_request_end(kMaxTextCharacters), kMaxTextCharacters);
    EXPECT_EQ(text_request_end(kMaxTextCharacters + 5), kMaxTextCharacters);
}

TEST(ToolkitRules, OnlyAPartWithoutAPlaceOfItsOwnPassesAPressOn) {
    ObjectInfo placeless = label("9");
    EXPECT_TRUE(presses_through(placeless));
    ObjectInfo placed = label("9");
    placed.extents = Extents{10, 10, 40, 20};
    placed.states = StateSet{1} << kStateShowing;
    EXPECT_FALSE(presses_through(placed));
    ObjectInfo hidden = placed;
    hidden.states = 0;
    EXPECT_TRUE(presses_through(hidden));
    // A control that refuses a press refuses it: its parent is not pressed instead.
    EXPECT_FALSE(presses_through(object(ATSPI_ROLE_PUSH_BUTTON, "Save")));
}

}  // namespace
}  // namespace ovrin::linuxsys
