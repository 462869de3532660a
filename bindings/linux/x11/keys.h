// keys: the backend's key codes, modifier flags and typed characters as X11 keysyms.
// Pure tables, no display needed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrin::x11 {

// An X11 keysym (the KeySym type without its header).
using Keysym = unsigned long;

// The keysym of a virtual key code of the key-expression table ("return", "a", "f5"...),
// or nothing for a code that table does not produce.
std::optional<Keysym> keysym_of_code(std::uint16_t code);

// The keysym that types one Unicode character: Latin-1 keysyms as themselves, line feed,
// carriage return, tab and backspace as their keys, everything else in the Unicode
// keysym range (0x1000000 + code point).
Keysym keysym_of_char(char32_t c);

// Modifier keys to hold for the event flags, in pressing order, each once: command and
// control both mean Control (command shortcuts are Control shortcuts on Linux), option is
// Alt, shift is Shift.
std::vector<Keysym> modifier_keysyms(std::uint64_t flags);

// Code points of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::u32string code_points(const std::u16string& text);

}  // namespace ovrin::x11
