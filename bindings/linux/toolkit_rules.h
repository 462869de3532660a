// Where toolkits answer other than what a user reads on the screen, and how the binding
// reads them instead: one table of rules, applied to every read as it completes, so that
// names, texts and press targets above this point are what the user sees. A rule goes
// by what an answer looks like, not by which toolkit sent it: the same shape from any
// toolkit means the same thing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "linuxsys/atspi_client.h"
#include "linuxsys/atspi_roles.h"

namespace ovrin::linuxsys {

// The end of the range asked of a text of `characters` characters: the text's own end
// (GTK 4.8 answers the "to the end" of -1 with an empty text), or the bound when it is
// longer.
[[nodiscard]] std::int32_t text_request_end(std::int32_t characters);

// A widget's class name that a toolkit gives as the name of an object that has none
// ("GtkButton", "AdwLeaflet", "QtQuickItem"): not a name anyone reads on the screen.
[[nodiscard]] bool is_class_name(std::string_view name);

// Applies the table's rules to every object of the read, in place. An object's name
// comes of the object itself, the objects below it down to kLabelDepth, and the objects
// beside it (a field's caption): nothing else of the read changes it.
void apply_toolkit_rules(ObjectMap& read);

// How deep below a control the rules look for the label that shows its text.
inline constexpr int kLabelDepth = 3;

// Roles of the controls a user presses or picks by the text on them.
[[nodiscard]] bool is_control(std::uint32_t atspi_role);

// Whether a press the object does not take goes to the object around it: it offers no
// place on the screen of its own and is no control, only a part of one (GTK 4.8 puts a
// button's text on a label without extents or action inside it).
[[nodiscard]] bool presses_through(const ObjectInfo& info);

// Whether an object is on the screen by its states. GTK 4.8 on Wayland says "visible"
// and never "showing" for everything below its window, so where places are the
// window's own (`visible_is_shown`), "visible" counts.
[[nodiscard]] bool shown(StateSet states, bool visible_is_shown);

// A place on the screen of an object whose toolkit tells places relative to its own
// window (on Wayland every window says it is at 0, 0): the window's origin from the
// compositor, plus the object's place in the window, less the toolkit's client-side
// decoration around what the compositor calls the window. `frame` is the window object's
// own extents and `children` those of its children; `window` is the compositor's
// rectangle of the window's surface.
struct ScreenPlace {
    std::int32_t x = 0, y = 0;
};
[[nodiscard]] ScreenPlace screen_place(const Extents& window, const Extents& frame, const std::vector<Extents>& children,
                                       std::int32_t x, std::int32_t y);

}  // namespace ovrin::linuxsys
