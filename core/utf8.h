// UTF-8, decoded and encoded one way everywhere: a malformed byte (an overlong form, a
// surrogate, a value past U+10FFFF, a cut-off sequence) reads as one U+FFFD, so what we
// count, cut, type and check all agree on where characters begin.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovrin {

// Decodes the UTF-8 character at s[pos] and moves pos past it. A malformed or cut-off
// sequence yields U+FFFD and moves one byte, so callers can keep those bytes as written.
char32_t next_char(std::string_view s, std::size_t& pos);

// Every character of the text; malformed bytes as U+FFFD each.
std::u32string decode_utf8(std::string_view utf8);

// One code point as UTF-8 (the caller passes a valid scalar value).
std::string encode_utf8(char32_t c);

// The text with each malformed byte replaced by U+FFFD: always valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

// Whether the text is well-formed UTF-8 (no byte would decode as a replacement; a
// U+FFFD actually written in the text is fine).
bool valid_utf8(std::string_view s);

// How many characters the text holds, counting each malformed byte as one, as the
// keyboard types it.
std::size_t count_characters(std::string_view s);

// Longest prefix of at most `max` bytes that does not split a character.
std::string_view utf8_prefix(std::string_view s, std::size_t max);

// Removes the last character (a malformed byte counts as one).
void pop_character(std::string& s);

}  // namespace ovrin
