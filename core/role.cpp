#include "core/role.h"

#include <iterator>
#include <unordered_map>

#include "core/text.h"

namespace ovrin {

namespace {

// Everything a role means, one row per fixed role in declaration order (the index is
// the Kind); Other is the free text and has no row.
struct Facts {
    std::string_view name;         // variant name
    bool interactive;              // numbered in interactive snapshots
    unsigned priority;             // ranking among equally good matches: higher first
    bool shows_value;              // its value is the text it shows
    std::string_view code;         // observe's three-letter code; empty: the dots
    const char* words[2];          // what a user may type for it (lower case)
    const char* native[2];         // the accessibility interface's role texts for it
    const char* page = nullptr;    // the page scripts' word for it, when users have none
};

// Roles without words are deliberately reachable only as free text, so a typed "tree"
// never silently means the fixed Tree role. The page scripts name some of those roles
// with a word of their own, so that a page's navigation bar is the same role as a
// native one.
constexpr Facts kFacts[] = {
    {"Application", false, 0, false, "app", {"application", nullptr}, {"AXApplication", nullptr}},
    {"Window", false, 0, false, "win", {"window", nullptr}, {"AXWindow", nullptr}},
    {"Dialog", false, 0, false, "dlg", {"dialog", nullptr}, {"AXDialog", "AXAlert"}},
    {"Sheet", false, 0, false, "dlg", {"sheet", nullptr}, {"AXSheet", nullptr}},
    {"Popover", false, 0, false, "", {nullptr, nullptr}, {"AXPopover", nullptr}},
    {"Group", false, 0, false, "grp", {"group", nullptr}, {"AXGroup", nullptr}},
    {"ScrollArea", false, 0, false, "scr", {"scrollarea", nullptr}, {"AXScrollArea", nullptr}},
    {"SplitGroup", false, 0, false, "grp", {"splitgroup", nullptr}, {"AXSplitGroup", nullptr}},
    {"TabGroup", false, 0, false, "tab", {"tabgroup", nullptr}, {"AXTabGroup", nullptr}},
    {"Toolbar", false, 0, false, "bar", {"toolbar", nullptr}, {"AXToolbar", nullptr}},
    {"Button", true, 2, false, "btn", {"button", nullptr}, {"AXButton", nullptr}},
    {"CheckBox", true, 2, false, "chk", {"checkbox", nullptr}, {"AXCheckBox", nullptr}},
    {"RadioButton", true, 2, false, "rad", {"radiobutton", nullptr}, {"AXRadioButton", nullptr}},
    {"TextField", true, 2, true, "txt", {"textfield", nullptr}, {"AXTextField", nullptr}},
    {"TextArea", true, 2, true, "txt", {"textarea", nullptr}, {"AXTextArea", nullptr}},
    {"SecureTextField", true, 2, false, "txt", {"securetextfield", nullptr}, {"AXSecureTextField", nullptr}},
    {"Slider", true, 2, false, "sld", {"slider", nullptr}, {"AXSlider", nullptr}},
    {"Stepper", true, 2, false, "", {"stepper", nullptr}, {"AXStepper", "AXIncrementor"}},
    {"Switch", true, 2, false, "swt", {"switch", nullptr}, {"AXSwitch", nullptr}},
    {"ComboBox", true, 2, false, "cmb", {"combobox", nullptr}, {"AXComboBox", nullptr}},
    {"PopUpButton", true, 2, false, "cmb", {"popupbutton", nullptr}, {"AXPopUpButton", nullptr}},
    {"DisclosureTriangle", true, 2, false, "", {nullptr, nullptr}, {"AXDisclosureTriangle", nullptr}},
    {"ColorWell", false, 0, false, "", {nullptr, nullptr}, {"AXColorWell", nullptr}},
    {"DatePicker", false, 0, false, "", {nullptr, nullptr}, {"AXDateField", nullptr}},
    {"Menu", false, 0, false, "mnu", {"menu", nullptr}, {"AXMenu", nullptr}},
    {"MenuBar", false, 0, false, "mnu", {"menubar", nullptr}, {"AXMenuBar", nullptr}},
    {"MenuItem", true, 1, false, "mni", {"menuitem", nullptr}, {"AXMenuItem", nullptr}},
    {"MenuButton", true, 1, false, "mni", {"menubutton", nullptr}, {"AXMenuButton", nullptr}},
    {"List", false, 0, false, "lst", {"list", nullptr}, {"AXList", nullptr}},
    {"ListItem", true, 1, false, "lst", {"listitem", nullptr}, {"AXRow", nullptr}},
    {"Table", false, 0, false, "tbl", {"table", nullptr}, {"AXTable", nullptr}},
    {"TableRow", false, 1, false, "tbl", {"tablerow", nullptr}, {"AXTableRow", nullptr}},
    {"TableColumn", false, 0, false, "tbl", {nullptr, nullptr}, {"AXColumn", nullptr}},
    {"Outline", false, 0, false, "", {"outline", nullptr}, {"AXOutline", nullptr}},
    {"OutlineRow", false, 0, false, "", {nullptr, nullptr}, {"AXOutlineRow", nullptr}},
    {"Tree", false, 0, false, "", {nullptr, nullptr}, {"AXBrowser", nullptr}, "tree"},
    {"TreeItem", false, 1, false, "", {nullptr, nullptr}, {nullptr, nullptr}, "treeitem"},
    {"Tab", true, 2, false, "tab", {"tab", nullptr}, {"AXTabButton", nullptr}},
    {"TabPanel", false, 0, false, "", {nullptr, nullptr}, {"AXTabPanel", nullptr}, "tabpanel"},
    {"Link", true, 2, true, "lnk", {"link", nullptr}, {"AXLink", nullptr}},
    {"NavigationBar", false, 0, false, "", {nullptr, nullptr}, {"AXNavigationBar", nullptr}, "navigationbar"},
    {"StaticText", false, 0, true, "lbl", {"statictext", "text"}, {"AXStaticText", nullptr}},
    {"Image", false, 0, false, "img", {"image", nullptr}, {"AXImage", nullptr}},
    {"Icon", false, 0, false, "img", {nullptr, nullptr}, {"AXIcon", nullptr}},
    {"ProgressIndicator", false, 0, false, "prg", {"progress", "progressindicator"}, {"AXProgressIndicator", nullptr}},
    {"BusyIndicator", false, 0, false, "prg", {nullptr, nullptr}, {"AXBusyIndicator", nullptr}},
    {"LevelIndicator", false, 0, false, "", {nullptr, nullptr}, {"AXLevelIndicator", nullptr}},
    {"WebArea", false, 0, false, "web", {"webarea", nullptr}, {"AXWebArea", nullptr}},
    {"Heading", false, 0, true, "h", {"heading", nullptr}, {"AXHeading", nullptr}},
    {"Paragraph", false, 0, true, "", {"paragraph", nullptr}, {"AXParagraph", nullptr}},
    {"BlockQuote", false, 0, false, "", {nullptr, nullptr}, {"AXBlockQuote", nullptr}},
    {"Form", false, 0, false, "frm", {"form", nullptr}, {"AXForm", nullptr}},
    {"Article", false, 0, false, "", {nullptr, nullptr}, {"AXArticle", nullptr}, "article"},
    {"Banner", false, 0, false, "", {nullptr, nullptr}, {"AXBanner", nullptr}, "banner"},
    {"Complementary", false, 0, false, "", {nullptr, nullptr}, {"AXComplementary", nullptr}},
    {"ContentInfo", false, 0, false, "", {nullptr, nullptr}, {"AXContentInfo", nullptr}, "contentinfo"},
    {"Main", false, 0, false, "", {nullptr, nullptr}, {"AXMain", nullptr}, "main"},
    {"Search", false, 0, false, "", {"search", nullptr}, {"AXSearch", "AXSearchField"}},
    {"SystemWide", false, 0, false, "", {nullptr, nullptr}, {"AXSystemWide", nullptr}},
    {"Unknown", false, 0, false, "", {nullptr, nullptr}, {"AXUnknown", ""}},
};
static_assert(std::size(kFacts) == Role::Other, "one row per fixed role");

}  // namespace

Role Role::parse(std::string_view text) {
    std::string lower = to_lower(text);
    for (std::size_t k = 0; k < std::size(kFacts); ++k)
        for (const char* word : kFacts[k].words)
            if (word && word == lower) return Role(static_cast<Kind>(k));
    return Role::other(std::move(lower));
}

Role Role::from_page(std::string_view text) {
    Role typed = parse(text);
    if (typed.kind() != Other) return typed;
    for (std::size_t k = 0; k < std::size(kFacts); ++k)
        if (kFacts[k].page && typed.text_ == kFacts[k].page) return Role(static_cast<Kind>(k));
    return typed;
}

Role Role::from_native(std::string_view text) {
    static const auto table = [] {
        std::unordered_map<std::string_view, Kind> t;
        for (std::size_t k = 0; k < std::size(kFacts); ++k)
            for (const char* native : kFacts[k].native)
                if (native) t.emplace(native, static_cast<Kind>(k));
        return t;
    }();
    if (auto it = table.find(text); it != table.end()) return Role(it->second);
    return Role::other(std::string(text));
}

bool Role::interactive() const { return kind_ != Other && kFacts[kind_].interactive; }

unsigned Role::ranking_priority() const { return kind_ == Other ? 0 : kFacts[kind_].priority; }

bool Role::shows_value() const { return kind_ != Other && kFacts[kind_].shows_value; }

std::string_view Role::observe_code() const {
    if (kind_ == Other || kFacts[kind_].code.empty()) return "\u00B7\u00B7\u00B7";
    return kFacts[kind_].code;
}

std::string Role::display_name() const {
    if (kind_ == Other) return "Other(" + quote(text_) + ")";
    return std::string(kFacts[kind_].name);
}

std::string Role::serialized_name() const {
    if (kind_ == Other) return text_;
    std::string s(kFacts[kind_].name);
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

}  // namespace ovrin
