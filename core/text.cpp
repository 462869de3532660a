#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace ovrin {

std::string to_lower(std::string_view utf8) {
    // The root locale gives the default full mapping (no Turkish/Lithuanian tailoring);
    // UnicodeString::toLower applies the context rules such as final sigma.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

ShortestDigits shortest_digits(double v) {
    // Scientific form always fits: "-d.ddddddddddddddddde-XXX" is under 32 characters.
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    ShortestDigits out;
    if (sci.front() == '-') {
        out.negative = true;
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    for (char c : sci.substr(0, e))
        if (c != '.') out.digits += c;
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    out.point = exponent + 1;
    return out;
}

std::string format_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest round-trip digits, written out in plain decimal, padding with zeros
    // (1e21 prints all 22 digits). Fixed notation in to_chars is not used because for
    // large values it prints the exact binary value (123456789012345683968) instead of
    // the shortest digits.
    const auto [negative, digits, point] = shortest_digits(v);
    std::string out = negative ? "-" : "";
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

bool contains_lowered(std::string_view haystack, std::string_view needle) {
    return to_lower(haystack).find(to_lower(needle)) != std::string::npos;
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        const char32_t cp = next_char(s, i);
        switch (cp) {
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (u_charType(static_cast<UChar32>(cp)) == U_CONTROL_CHAR) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
            // Printable text, and bytes that are not valid UTF-8, pass through unchanged.
            out.append(s.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

}  // namespace ovrin
