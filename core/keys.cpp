#include "core/keys.h"

#include <utility>

#include <fmt/format.h>

#include "core/text.h"

namespace ovrin {

namespace {

struct ModifierWord {
    std::string_view word;
    KeyModifier modifier;
};

// Every word either side has ever accepted for a modifier: the names people type on a
// Mac (cmd, opt) and elsewhere (super, meta, alt) mean the same keys.
constexpr ModifierWord kModifierWords[] = {
    {"cmd", kModifierCommand},     {"command", kModifierCommand}, {"super", kModifierCommand},
    {"meta", kModifierCommand},    {"alt", kModifierOption},      {"opt", kModifierOption},
    {"option", kModifierOption},   {"ctrl", kModifierControl},    {"control", kModifierControl},
    {"shift", kModifierShift},
};

std::string lowered_piece(std::string_view piece, KeySpacing spacing) {
    return to_lower(spacing == KeySpacing::trimmed ? trim(piece) : piece);
}

}  // namespace

std::optional<KeyModifier> key_modifier(std::string_view lowered) {
    for (const auto& [word, modifier] : kModifierWords)
        if (word == lowered) return modifier;
    return std::nullopt;
}

Error unknown_key(std::string_view lowered) { return Error::platform(fmt::format("unknown key: '{}'", lowered)); }

Result<KeyExpression> parse_key_expression(std::string_view expression, KeySpacing spacing) {
    KeyExpression out;
    std::string_view rest = expression;
    for (std::size_t plus; (plus = rest.find('+')) != std::string_view::npos; rest.remove_prefix(plus + 1)) {
        const std::string word = lowered_piece(rest.substr(0, plus), spacing);
        const auto modifier = key_modifier(word);
        if (!modifier) return fail(Error::platform(fmt::format("unknown modifier: '{}'", word)));
        out.modifiers |= *modifier;
    }
    out.key = lowered_piece(rest, spacing);
    if (out.key.empty()) return fail(unknown_key(out.key));
    return out;
}

}  // namespace ovrin
