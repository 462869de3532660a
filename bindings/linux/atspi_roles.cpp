#include "linuxsys/atspi_roles.h"

#include <array>

#include <atspi/atspi-constants.h>

namespace ovrin::linuxsys {

namespace {

struct RoleEntry {
    AtspiRole role;
    std::string_view atspi_name;
    const char* ax;  // null: the AT-SPI name passes through
};

// Every AT-SPI role in its numbering order, so a role number indexes the table. Roles
// that Qt and the browsers use (scroll bars, separators, status bars, landmarks, headers
// and footers, canvases) mean what the page scripts make of the same element, so a
// browser's own tree and its page name one thing alike. A landmark says which one it is
// only in its attributes, which are not read: it is a group.
constexpr RoleEntry kRoles[] = {
    {ATSPI_ROLE_INVALID, "invalid", "AXUnknown"},
    {ATSPI_ROLE_ACCELERATOR_LABEL, "accelerator label", "AXStaticText"},
    {ATSPI_ROLE_ALERT, "alert", "AXAlert"},
    {ATSPI_ROLE_ANIMATION, "animation", "AXImage"},
    {ATSPI_ROLE_ARROW, "arrow", nullptr},
    {ATSPI_ROLE_CALENDAR, "calendar", nullptr},
    {ATSPI_ROLE_CANVAS, "canvas", "AXImage"},
    {ATSPI_ROLE_CHECK_BOX, "check box", "AXCheckBox"},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "check menu item", "AXMenuItem"},
    {ATSPI_ROLE_COLOR_CHOOSER, "color chooser", "AXColorWell"},
    {ATSPI_ROLE_COLUMN_HEADER, "column header", nullptr},
    {ATSPI_ROLE_COMBO_BOX, "combo box", "AXComboBox"},
    {ATSPI_ROLE_DATE_EDITOR, "date editor", "AXDateField"},
    {ATSPI_ROLE_DESKTOP_ICON, "desktop icon", "AXIcon"},
    {ATSPI_ROLE_DESKTOP_FRAME, "desktop frame", nullptr},
    {ATSPI_ROLE_DIAL, "dial", "AXSlider"},
    {ATSPI_ROLE_DIALOG, "dialog", "AXWindow"},
    {ATSPI_ROLE_DIRECTORY_PANE, "directory pane", "AXGroup"},
    {ATSPI_ROLE_DRAWING_AREA, "drawing area", "AXGroup"},
    {ATSPI_ROLE_FILE_CHOOSER, "file chooser", "AXGroup"},
    {ATSPI_ROLE_FILLER, "filler", "AXGroup"},
    {ATSPI_ROLE_FOCUS_TRAVERSABLE, "focus traversable", nullptr},
    {ATSPI_ROLE_FONT_CHOOSER, "font chooser", "AXGroup"},
    {ATSPI_ROLE_FRAME, "frame", "AXWindow"},
    {ATSPI_ROLE_GLASS_PANE, "glass pane", "AXGroup"},
    {ATSPI_ROLE_HTML_CONTAINER, "html container", "AXGroup"},
    {ATSPI_ROLE_ICON, "icon", "AXIcon"},
    {ATSPI_ROLE_IMAGE, "image", "AXImage"},
    {ATSPI_ROLE_INTERNAL_FRAME, "internal frame", "AXGroup"},
    {ATSPI_ROLE_LABEL, "label", "AXStaticText"},
    {ATSPI_ROLE_LAYERED_PANE, "layered pane", "AXGroup"},
    {ATSPI_ROLE_LIST, "list", "AXList"},
    {ATSPI_ROLE_LIST_ITEM, "list item", "AXRow"},
    {ATSPI_ROLE_MENU, "menu", "AXMenu"},
    {ATSPI_ROLE_MENU_BAR, "menu bar", "AXMenuBar"},
    {ATSPI_ROLE_MENU_ITEM, "menu item", "AXMenuItem"},
    {ATSPI_ROLE_OPTION_PANE, "option pane", "AXGroup"},
    {ATSPI_ROLE_PAGE_TAB, "page tab", "AXTabButton"},
    {ATSPI_ROLE_PAGE_TAB_LIST, "page tab list", "AXTabGroup"},
    {ATSPI_ROLE_PANEL, "panel", "AXGroup"},
    {ATSPI_ROLE_PASSWORD_TEXT, "password text", "AXSecureTextField"},
    {ATSPI_ROLE_POPUP_MENU, "popup menu", "AXMenu"},
    {ATSPI_ROLE_PROGRESS_BAR, "progress bar", "AXProgressIndicator"},
    {ATSPI_ROLE_PUSH_BUTTON, "push button", "AXButton"},
    {ATSPI_ROLE_RADIO_BUTTON, "radio button", "AXRadioButton"},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "radio menu item", "AXMenuItem"},
    {ATSPI_ROLE_ROOT_PANE, "root pane", "AXGroup"},
    {ATSPI_ROLE_ROW_HEADER, "row header", nullptr},
    {ATSPI_ROLE_SCROLL_BAR, "scroll bar", "AXSlider"},
    {ATSPI_ROLE_SCROLL_PANE, "scroll pane", "AXScrollArea"},
    {ATSPI_ROLE_SEPARATOR, "separator", "AXGroup"},
    {ATSPI_ROLE_SLIDER, "slider", "AXSlider"},
    {ATSPI_ROLE_SPIN_BUTTON, "spin button", "AXIncrementor"},
    {ATSPI_ROLE_SPLIT_PANE, "split pane", "AXSplitGroup"},
    {ATSPI_ROLE_STATUS_BAR, "status bar", "AXGroup"},
    {ATSPI_ROLE_TABLE, "table", "AXTable"},
    {ATSPI_ROLE_TABLE_CELL, "table cell", "AXCell"},
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, "table column header", nullptr},
    {ATSPI_ROLE_TABLE_ROW_HEADER, "table row header", nullptr},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "tearoff menu item", "AXMenuItem"},
    {ATSPI_ROLE_TERMINAL, "terminal", "AXTextArea"},
    {ATSPI_ROLE_TEXT, "text", "AXTextArea"},
    {ATSPI_ROLE_TOGGLE_BUTTON, "toggle button", "AXButton"},
    {ATSPI_ROLE_TOOL_BAR, "tool bar", "AXToolbar"},
    {ATSPI_ROLE_TOOL_TIP, "tool tip", nullptr},
    {ATSPI_ROLE_TREE, "tree", "AXOutline"},
    {ATSPI_ROLE_TREE_TABLE, "tree table", "AXOutline"},
    {ATSPI_ROLE_UNKNOWN, "unknown", "AXUnknown"},
    {ATSPI_ROLE_VIEWPORT, "viewport", "AXGroup"},
    {ATSPI_ROLE_WINDOW, "window", "AXWindow"},
    {ATSPI_ROLE_EXTENDED, "extended", nullptr},
    {ATSPI_ROLE_HEADER, "header", "AXBanner"},
    {ATSPI_ROLE_FOOTER, "footer", "AXContentInfo"},
    {ATSPI_ROLE_PARAGRAPH, "paragraph", "AXParagraph"},
    {ATSPI_ROLE_RULER, "ruler", nullptr},
    {ATSPI_ROLE_APPLICATION, "application", "AXApplication"},
    {ATSPI_ROLE_AUTOCOMPLETE, "autocomplete", "AXComboBox"},
    {ATSPI_ROLE_EDITBAR, "editbar", "AXTextField"},
    {ATSPI_ROLE_EMBEDDED, "embedded", "AXGroup"},
    {ATSPI_ROLE_ENTRY, "entry", "AXTextField"},
    {ATSPI_ROLE_CHART, "chart", nullptr},
    {ATSPI_ROLE_CAPTION, "caption", "AXStaticText"},
    {ATSPI_ROLE_DOCUMENT_FRAME, "document frame", nullptr},
    {ATSPI_ROLE_HEADING, "heading", "AXHeading"},
    {ATSPI_ROLE_PAGE, "page", nullptr},
    {ATSPI_ROLE_SECTION, "section", "AXGroup"},
    {ATSPI_ROLE_REDUNDANT_OBJECT, "redundant object", nullptr},
    {ATSPI_ROLE_FORM, "form", "AXForm"},
    {ATSPI_ROLE_LINK, "link", "AXLink"},
    {ATSPI_ROLE_INPUT_METHOD_WINDOW, "input method window", nullptr},
    {ATSPI_ROLE_TABLE_ROW, "table row", "AXTableRow"},
    {ATSPI_ROLE_TREE_ITEM, "tree item", "AXOutlineRow"},
    {ATSPI_ROLE_DOCUMENT_SPREADSHEET, "document spreadsheet", nullptr},
    {ATSPI_ROLE_DOCUMENT_PRESENTATION, "document presentation", nullptr},
    {ATSPI_ROLE_DOCUMENT_TEXT, "document text", nullptr},
    {ATSPI_ROLE_DOCUMENT_WEB, "document web", "AXWebArea"},
    {ATSPI_ROLE_DOCUMENT_EMAIL, "document email", nullptr},
    {ATSPI_ROLE_COMMENT, "comment", nullptr},
    {ATSPI_ROLE_LIST_BOX, "list box", "AXList"},
    {ATSPI_ROLE_GROUPING, "grouping", "AXGroup"},
    {ATSPI_ROLE_IMAGE_MAP, "image map", "AXImage"},
    {ATSPI_ROLE_NOTIFICATION, "notification", nullptr},
    {ATSPI_ROLE_INFO_BAR, "info bar", "AXGroup"},
    {ATSPI_ROLE_LEVEL_BAR, "level bar", "AXLevelIndicator"},
    {ATSPI_ROLE_TITLE_BAR, "title bar", nullptr},
    {ATSPI_ROLE_BLOCK_QUOTE, "block quote", "AXBlockQuote"},
    {ATSPI_ROLE_AUDIO, "audio", "AXGroup"},
    {ATSPI_ROLE_VIDEO, "video", "AXGroup"},
    {ATSPI_ROLE_DEFINITION, "definition", nullptr},
    {ATSPI_ROLE_ARTICLE, "article", "AXArticle"},
    {ATSPI_ROLE_LANDMARK, "landmark", "AXGroup"},
    {ATSPI_ROLE_LOG, "log", nullptr},
    {ATSPI_ROLE_MARQUEE, "marquee", nullptr},
    {ATSPI_ROLE_MATH, "math", nullptr},
    {ATSPI_ROLE_RATING, "rating", nullptr},
    {ATSPI_ROLE_TIMER, "timer", nullptr},
    {ATSPI_ROLE_STATIC, "static", "AXStaticText"},
    {ATSPI_ROLE_MATH_FRACTION, "math fraction", nullptr},
    {ATSPI_ROLE_MATH_ROOT, "math root", nullptr},
    {ATSPI_ROLE_SUBSCRIPT, "subscript", nullptr},
    {ATSPI_ROLE_SUPERSCRIPT, "superscript", nullptr},
    {ATSPI_ROLE_DESCRIPTION_LIST, "description list", "AXList"},
    {ATSPI_ROLE_DESCRIPTION_TERM, "description term", nullptr},
    {ATSPI_ROLE_DESCRIPTION_VALUE, "description value", nullptr},
    {ATSPI_ROLE_FOOTNOTE, "footnote", nullptr},
    {ATSPI_ROLE_CONTENT_DELETION, "content deletion", nullptr},
    {ATSPI_ROLE_CONTENT_INSERTION, "content insertion", nullptr},
    {ATSPI_ROLE_MARK, "mark", nullptr},
    {ATSPI_ROLE_SUGGESTION, "suggestion", nullptr},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "push button menu", "AXMenuButton"},
};

constexpr bool table_in_order() {
    for (std::size_t i = 0; i < std::size(kRoles); ++i)
        if (static_cast<std::size_t>(kRoles[i].role) != i) return false;
    return std::size(kRoles) == ATSPI_ROLE_LAST_DEFINED;
}
static_assert(table_in_order(), "one entry per AT-SPI role, in numbering order");

static_assert(kRoleApplication == ATSPI_ROLE_APPLICATION && kRoleFiller == ATSPI_ROLE_FILLER &&
              kRoleIcon == ATSPI_ROLE_ICON);
static_assert(kStateActive == ATSPI_STATE_ACTIVE && kStateChecked == ATSPI_STATE_CHECKED &&
              kStateEnabled == ATSPI_STATE_ENABLED && kStateFocused == ATSPI_STATE_FOCUSED &&
              kStateMultiLine == ATSPI_STATE_MULTI_LINE && kStatePressed == ATSPI_STATE_PRESSED &&
              kStateSensitive == ATSPI_STATE_SENSITIVE &&
              kStateShowing == ATSPI_STATE_SHOWING && kStateSingleLine == ATSPI_STATE_SINGLE_LINE &&
              kStateVisible == ATSPI_STATE_VISIBLE && kStateManagesDescendants == ATSPI_STATE_MANAGES_DESCENDANTS);

}  // namespace

bool has_state(StateSet states, std::uint32_t state) { return state < 64 && (states >> state) & 1U; }

std::string_view atspi_role_name(std::uint32_t atspi_role) {
    if (atspi_role >= std::size(kRoles)) return "invalid";
    return kRoles[atspi_role].atspi_name;
}

std::string_view ax_role_text(std::uint32_t atspi_role, StateSet states) {
    if (atspi_role >= std::size(kRoles)) return "AXUnknown";
    // GTK gives one-line entries and multi-line text views the same "text" role.
    if (atspi_role == ATSPI_ROLE_TEXT || atspi_role == ATSPI_ROLE_ENTRY) {
        if (has_state(states, kStateSingleLine)) return "AXTextField";
        if (has_state(states, kStateMultiLine)) return "AXTextArea";
    }
    const RoleEntry& entry = kRoles[atspi_role];
    return entry.ax ? std::string_view(entry.ax) : entry.atspi_name;
}

bool is_text_role(std::uint32_t r) {
    switch (r) {
        case ATSPI_ROLE_TEXT: case ATSPI_ROLE_ENTRY: case ATSPI_ROLE_LABEL: case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_PARAGRAPH: case ATSPI_ROLE_HEADING: case ATSPI_ROLE_CAPTION: case ATSPI_ROLE_TERMINAL:
        case ATSPI_ROLE_EDITBAR: case ATSPI_ROLE_ACCELERATOR_LABEL: case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_COMBO_BOX:  // an editable one (Firefox's address field) holds its text
        case ATSPI_ROLE_ICON:       // a file manager's icon holds the label under it
        case ATSPI_ROLE_TABLE_CELL: // a spreadsheet's cell holds what it shows (a formula's result)
            return true;
        default:
            return false;
    }
}

bool is_value_role(std::uint32_t r) {
    switch (r) {
        case ATSPI_ROLE_SLIDER: case ATSPI_ROLE_SPIN_BUTTON: case ATSPI_ROLE_SCROLL_BAR:
        case ATSPI_ROLE_PROGRESS_BAR: case ATSPI_ROLE_LEVEL_BAR: case ATSPI_ROLE_DIAL:
            return true;
        default:
            return false;
    }
}

bool is_checkable_role(std::uint32_t r) {
    switch (r) {
        case ATSPI_ROLE_CHECK_BOX: case ATSPI_ROLE_RADIO_BUTTON: case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
            return true;
        default:
            return false;
    }
}

bool is_window_role(std::uint32_t r) {
    return r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_DIALOG || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_ALERT;
}

}  // namespace ovrin::linuxsys
