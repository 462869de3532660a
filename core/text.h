// Text helpers shared by every layer: Unicode lower-casing and white space,
// numbers and quoted strings as they appear in messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace ovrin {

// Full Unicode default lower-case mapping of the whole string (context rules such as
// final sigma apply). Invalid UTF-8 is passed through as U+FFFD.
std::string to_lower(std::string_view utf8);

// Whether `haystack` contains `needle`, both lower-cased as above (the "contains" filters
// of selectors and searches).
bool contains_lowered(std::string_view haystack, std::string_view needle);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without the White_Space characters at either end (a view into `utf8`).
std::string_view trim(std::string_view utf8);

// Shortest decimal that reads back to the same double, never an exponent, no ".0" for
// whole numbers: 512, 384.5, 0.1. Non-finite values print as NaN, inf, -inf.
std::string format_number(double v);

// A finite number's shortest round-trip digits: the value is (negative ? -1 : 1) times
// 0.DIGITS times ten to the power `point` (so the decimal point sits after digit
// number `point`). The one reading of to_chars that the number printers share.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int point = 0;
};
ShortestDigits shortest_digits(double v);

// A quoted, escaped string literal: "Save" with double quotes, and the escapes of
// escape_text for quote, backslash and control characters.
std::string quote(std::string_view s);

// Text an application wrote (a name, a value, page text) as plain-text output shows it:
// a backslash as \\, line feed \n, carriage return \r, tab \t, NUL \0 and every other
// terminal control (C0, DEL, C1) as \u{hex}, so nothing read from an application can start
// a line of its own or talk to the terminal, and every escape reads back one way
// (read_escape). Bytes that are not UTF-8 show as U+FFFD, as in JSON output. With
// LineBreaks::kept, line feeds and tabs stay as they are (multi-line page text).
enum class LineBreaks { escaped, kept };
std::string escape_text(std::string_view s, LineBreaks breaks = LineBreaks::escaped);

// Reads back one escape that escape_text and quote() write, `pos` just past its
// backslash: \n \r \t \0 and \u{hex} stand for their character; a backslash before any
// other character (\\, \") makes that character literal. Appends the result to `out` and
// moves `pos` past the escape; false when `pos` is at the end (a lone final backslash).
bool read_escape(std::string_view s, std::size_t& pos, std::string& out);

}  // namespace ovrin
