#include "core/role.h"

#include <array>
#include <utility>

#include "core/text.h"

namespace ovrin {

namespace {

// Variant names in declaration order; the index is the Kind.
constexpr std::array<std::string_view, Role::Other + 1> kNames = {
    "Application", "Window", "Dialog", "Sheet", "Popover", "Group", "ScrollArea", "SplitGroup",
    "TabGroup", "Toolbar", "Button", "CheckBox", "RadioButton", "TextField", "TextArea",
    "SecureTextField", "Slider", "Stepper", "Switch", "ComboBox", "PopUpButton",
    "DisclosureTriangle", "ColorWell", "DatePicker", "Menu", "MenuBar", "MenuItem", "MenuButton",
    "List", "ListItem", "Table", "TableRow", "TableColumn", "Outline", "OutlineRow", "Tree",
    "TreeItem", "Tab", "TabPanel", "Link", "NavigationBar", "StaticText", "Image", "Icon",
    "ProgressIndicator", "BusyIndicator", "LevelIndicator", "WebArea", "Heading", "Paragraph",
    "BlockQuote", "Form", "Article", "Banner", "Complementary", "ContentInfo", "Main", "Search",
    "SystemWide", "Unknown", "Other",
};

// The words a user may type for a role. Roles missing here are deliberately reachable
// only as free text, so "tree" never silently means the fixed Tree role.
constexpr std::pair<std::string_view, Role::Kind> kWords[] = {
    {"application", Role::Application},
    {"window", Role::Window},
    {"dialog", Role::Dialog},
    {"sheet", Role::Sheet},
    {"group", Role::Group},
    {"scrollarea", Role::ScrollArea},
    {"splitgroup", Role::SplitGroup},
    {"tabgroup", Role::TabGroup},
    {"toolbar", Role::Toolbar},
    {"button", Role::Button},
    {"checkbox", Role::CheckBox},
    {"radiobutton", Role::RadioButton},
    {"textfield", Role::TextField},
    {"textarea", Role::TextArea},
    {"securetextfield", Role::SecureTextField},
    {"slider", Role::Slider},
    {"stepper", Role::Stepper},
    {"switch", Role::Switch},
    {"combobox", Role::ComboBox},
    {"popupbutton", Role::PopUpButton},
    {"menu", Role::Menu},
    {"menubar", Role::MenuBar},
    {"menuitem", Role::MenuItem},
    {"menubutton", Role::MenuButton},
    {"list", Role::List},
    {"listitem", Role::ListItem},
    {"table", Role::Table},
    {"tablerow", Role::TableRow},
    {"outline", Role::Outline},
    {"tab", Role::Tab},
    {"link", Role::Link},
    {"statictext", Role::StaticText},
    {"text", Role::StaticText},
    {"image", Role::Image},
    {"progress", Role::ProgressIndicator},
    {"progressindicator", Role::ProgressIndicator},
    {"webarea", Role::WebArea},
    {"heading", Role::Heading},
    {"paragraph", Role::Paragraph},
    {"form", Role::Form},
    {"search", Role::Search},
};

}  // namespace

Role Role::parse(std::string_view text) {
    std::string lower = to_lower(text);
    for (const auto& [word, kind] : kWords)
        if (word == lower) return Role(kind);
    return Role::other(std::move(lower));
}

std::string Role::display_name() const {
    if (kind_ == Other) return "Other(" + quote(text_) + ")";
    return std::string(kNames[kind_]);
}

std::string Role::serialized_name() const {
    if (kind_ == Other) return text_;
    std::string s(kNames[kind_]);
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

}  // namespace ovrin
