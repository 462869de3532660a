// Role: the 60 fixed element roles plus Other, which carries a free text.
#pragma once

#include <string>
#include <string_view>

namespace ovrin {

class Role {
public:
    enum Kind {
        Application, Window, Dialog, Sheet, Popover, Group, ScrollArea, SplitGroup, TabGroup,
        Toolbar, Button, CheckBox, RadioButton, TextField, TextArea, SecureTextField, Slider,
        Stepper, Switch, ComboBox, PopUpButton, DisclosureTriangle, ColorWell, DatePicker, Menu,
        MenuBar, MenuItem, MenuButton, List, ListItem, Table, TableRow, TableColumn, Outline,
        OutlineRow, Tree, TreeItem, Tab, TabPanel, Link, NavigationBar, StaticText, Image, Icon,
        ProgressIndicator, BusyIndicator, LevelIndicator, WebArea, Heading, Paragraph, BlockQuote,
        Form, Article, Banner, Complementary, ContentInfo, Main, Search, SystemWide, Unknown,
        Other,
    };

    Role(Kind k = Unknown) : kind_(k) {}  // NOLINT: a fixed role converts implicitly
    static Role other(std::string text) { Role r(Other); r.text_ = std::move(text); return r; }

    // Case-insensitive exact-word parse (full Unicode lower-casing); never fails.
    static Role parse(std::string_view text);

    // A role word of the page scripts: what parse gives, and besides the fixed roles a
    // page names that users have no word for ("navigationbar", "main", "tree").
    static Role from_page(std::string_view text);

    Kind kind() const { return kind_; }
    // The carried text of Other; empty for fixed roles.
    const std::string& other_text() const { return text_; }

    // The role a native role text names ("AXButton", "AXAlert"); an unknown text is
    // kept as Other with that text.
    static Role from_native(std::string_view text);

    // What the role means to the commands; one table answers all of these.
    bool interactive() const;             // numbered in interactive snapshots
    unsigned ranking_priority() const;    // ambiguous matches: 2 controls, 1 items, 0 others
    bool shows_value() const;             // its value, not its name, is its visible text
    std::string_view observe_code() const; // the explorer's short code ("btn"), dots when none

    // Variant name ("PopUpButton"); for Other: Other("text") with the text quoted.
    std::string display_name() const;
    // JSON name: lower-camel variant name ("popUpButton"); for Other the text itself.
    std::string serialized_name() const;

    friend bool operator==(const Role& a, const Role& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Other || a.text_ == b.text_);
    }

private:
    Kind kind_;
    std::string text_;
};

}  // namespace ovrin
