// keys: the key-expression language ("cmd+shift+p") that both the native backend and
// the page bridge accept. This module splits an expression into modifiers and a key
// name with the one modifier table; what a key name means (a virtual key code, a DOM
// key) belongs to each side, which looks the name up in its own table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ovrin {

// The modifiers a key expression can hold, as bits of KeyExpression::modifiers.
enum KeyModifier : std::uint8_t {
    kModifierCommand = 1,  // cmd, command, super, meta
    kModifierOption = 2,   // alt, opt, option
    kModifierControl = 4,  // ctrl, control
    kModifierShift = 8,    // shift
};

// A lower-cased modifier word to its bit; none for any other word.
std::optional<KeyModifier> key_modifier(std::string_view lowered);

// Whether blanks around the pieces of an expression belong to them. The native backend
// reports "cmd + c" as the unknown modifier "cmd ", so that a typo is not silently
// guessed at; the page bridge reads the same text as cmd+c.
enum class KeySpacing { exact, trimmed };

struct KeyExpression {
    std::uint8_t modifiers = 0;  // KeyModifier bits, or-ed
    std::string key;             // the key name, lower-cased; never empty
    friend bool operator==(const KeyExpression&, const KeyExpression&) = default;
};

// Splits at every "+": the last piece is the key, every other piece a modifier; each is
// lower-cased (full Unicode mapping), and with KeySpacing::trimmed stripped of white
// space first. Fails with a platform error carrying the lower-cased piece:
// "unknown modifier: '{}'" for the first piece that is no modifier (an empty one too,
// as in "cmd++"), "unknown key: ''" when the key is empty (an empty expression,
// "shift+"). Whether the key name is known is the caller's question.
Result<KeyExpression> parse_key_expression(std::string_view expression,
                                           KeySpacing spacing = KeySpacing::exact);

// The error for a key name a side has no key for: "unknown key: '{}'".
Error unknown_key(std::string_view lowered);

}  // namespace ovrin
