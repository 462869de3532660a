// wlr_keymap: the one keymap a virtual keyboard uses for a whole session. Every keysym
// gets a key of its own with a single level, so typing a character never needs a
// modifier and a key never changes meaning while the session lives: keys are only ever
// added, and only between texts. Pure: no display needed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace ovrin::wayland {

class Keymap {
public:
    // The most keys a keymap holds. Key codes stay at or under 8 + kMaxKeys, small
    // enough for every xkb consumer; a text needing more is typed in parts.
    static constexpr std::size_t kMaxKeys = 480;

    // A keymap with every printable ASCII character, the named keys of the key table
    // (return, arrows, function keys...) and the left and right modifiers.
    Keymap();

    // Adds keys for the keysyms not in the map yet. False (and nothing added) when they
    // would not all fit.
    [[nodiscard]] bool add(std::span<const unsigned long> keysyms);
    // How many of `keysyms` are not in the map.
    [[nodiscard]] std::size_t missing(std::span<const unsigned long> keysyms) const;

    // The Linux input code (the xkb key code minus 8) of the key for `keysym`.
    [[nodiscard]] std::optional<std::uint32_t> code_of(unsigned long keysym) const;
    [[nodiscard]] std::size_t size() const { return keysyms_.size(); }

    // The keymap in xkb's text format, self-contained (no includes, so the reader needs
    // no xkb data files), with a terminating NUL as the protocol wants.
    [[nodiscard]] std::string text() const;

    // The modifier bit (depressed-mods mask) a modifier keysym sets, 0 for other keys.
    // The bits are xkb's fixed core modifiers: Shift, Control, Mod1 (Alt), Mod4 (Super).
    [[nodiscard]] static std::uint32_t modifier_bit(unsigned long keysym);
    // The depressed-mods mask while the keys with these Linux codes are down.
    [[nodiscard]] std::uint32_t modifiers_held(std::span<const std::uint32_t> codes) const;

private:
    std::vector<unsigned long> keysyms_;           // index i is the key with xkb code 9 + i
    std::map<unsigned long, std::uint32_t> index_; // keysym -> index
    void push(unsigned long keysym);
};

}  // namespace ovrin::wayland
