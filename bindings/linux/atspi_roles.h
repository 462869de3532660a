// The accessibility vocabulary of the native backend, spoken by AT-SPI objects: which
// "AX…" role text an AT-SPI role (and, for text, its line state) stands for, and which
// roles carry their contents as a value.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovrin::linuxsys {

// AT-SPI states come as one 64-bit set, bit n standing for state number n.
using StateSet = std::uint64_t;

// The role text the backend maps: an "AX…" text for the roles it knows, otherwise the
// AT-SPI role's own name ("scroll bar", "table column header"), so nothing is lost.
// Plain text objects say by their state whether they hold one line or several.
std::string_view ax_role_text(std::uint32_t atspi_role, StateSet states);

// The AT-SPI name of a role ("push button"); "invalid" for a number it does not know.
std::string_view atspi_role_name(std::uint32_t atspi_role);

// Roles whose "AXValue" is their text (Text interface). Password fields are not among
// them: their text is never read.
bool is_text_role(std::uint32_t atspi_role);
// Roles whose "AXValue" is the number of the Value interface.
bool is_value_role(std::uint32_t atspi_role);
// Roles whose "AXValue" is 1 or 0 after their checked state.
bool is_checkable_role(std::uint32_t atspi_role);
// Top-level windows of an application (what the backend lists as its windows).
bool is_window_role(std::uint32_t atspi_role);

// The application role: an application's root object.
inline constexpr std::uint32_t kRoleApplication = 75;
// The filler role, which is also the role of a socket: a place where another program's
// objects are shown as children.
inline constexpr std::uint32_t kRoleFiller = 20;
inline constexpr std::uint32_t kRoleIcon = 26;

// State numbers used here (the AT-SPI numbering).
bool has_state(StateSet states, std::uint32_t state);
inline constexpr std::uint32_t kStateActive = 1;
inline constexpr std::uint32_t kStateChecked = 4;
inline constexpr std::uint32_t kStateEnabled = 8;
inline constexpr std::uint32_t kStateFocused = 12;
inline constexpr std::uint32_t kStateMultiLine = 17;
inline constexpr std::uint32_t kStatePressed = 20;
inline constexpr std::uint32_t kStateSensitive = 24;
inline constexpr std::uint32_t kStateShowing = 25;
inline constexpr std::uint32_t kStateSingleLine = 26;
inline constexpr std::uint32_t kStateVisible = 30;
inline constexpr std::uint32_t kStateManagesDescendants = 31;

}  // namespace ovrin::linuxsys
