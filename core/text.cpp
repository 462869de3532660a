#include "core/text.h"

#include <algorithm>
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
    // Plain ASCII (roles, most names) lowers byte by byte to what the full mapping gives:
    // no context rule touches it. A page read lowers thousands of these.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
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

std::string_view trim(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_char(utf8, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < utf8.size();) {
        if (!is_white_space(next_char(utf8, pos))) end = pos;
    }
    return utf8.substr(begin, end - begin);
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

namespace {

// The one writer of escapes, for quote() and escape_text.
void append_escaped(std::string& out, std::string_view s, bool escape_quotes, LineBreaks breaks) {
    const bool keep = breaks == LineBreaks::kept;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = next_char(s, i);
        switch (cp) {
            case U'"':
                out += escape_quotes ? "\\\"" : "\"";
                continue;
            case U'\\': out += "\\\\"; continue;
            case U'\n': out += keep ? "\n" : "\\n"; continue;
            case U'\t': out += keep ? "\t" : "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (u_charType(static_cast<UChar32>(cp)) == U_CONTROL_CHAR) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else if (cp == U'\uFFFD' && i - start != 3) {
            // A byte that is not UTF-8: a lone 0x9B is a control sequence to some terminals.
            out += "\uFFFD";
        } else {
            out.append(s.substr(start, i - start));
        }
    }
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    append_escaped(out, s, true, LineBreaks::escaped);
    out += '"';
    return out;
}

std::string escape_text(std::string_view s, LineBreaks breaks) {
    std::string out;
    out.reserve(s.size());
    append_escaped(out, s, false, breaks);
    return out;
}

bool read_escape(std::string_view s, std::size_t& pos, std::string& out) {
    if (pos >= s.size()) return false;
    switch (s[pos]) {
        case 'n': ++pos; out += '\n'; return true;
        case 'r': ++pos; out += '\r'; return true;
        case 't': ++pos; out += '\t'; return true;
        case '0': ++pos; out += '\0'; return true;
        case 'u': {
            // \u{hex}: one to six hex digits naming a Unicode scalar value. Anything else
            // after the u is not this escape, and the u is taken literally.
            const std::size_t close = s.find('}', pos);
            if (pos + 1 < s.size() && s[pos + 1] == '{' && close != std::string_view::npos && close > pos + 2 &&
                close - pos - 2 <= 6) {
                std::uint32_t cp = 0;
                const char* first = s.data() + pos + 2;
                const char* last = s.data() + close;
                const auto [end, ec] = std::from_chars(first, last, cp, 16);
                if (ec == std::errc{} && end == last && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                    out += encode_utf8(static_cast<char32_t>(cp));
                    pos = close + 1;
                    return true;
                }
            }
            break;
        }
        default: break;
    }
    const std::size_t start = pos;
    next_char(s, pos);
    out.append(s.substr(start, pos - start));
    return true;
}

}  // namespace ovrin
