// Selector and SelectorChain: which element to act on, and how a node matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/role.h"

namespace ovrin {

struct AccessibilityNode;

struct Selector {
    std::optional<std::string> app;
    std::optional<Role> role;
    std::optional<std::string> name;
    std::optional<std::string> name_contains;
    std::optional<std::string> id;
    std::optional<std::string> id_contains;
    std::optional<std::uint32_t> max_depth;
    std::optional<std::vector<std::size_t>> path;
    std::optional<std::uint64_t> index;
    std::optional<std::string> css;

    // Every present filter (role, name, name_contains, id, id_contains) holds.
    bool matches(const AccessibilityNode& node) const;
    // This selector with `app` replaced.
    Selector with_app(std::string_view app_name) const;

    friend bool operator==(const Selector&, const Selector&) = default;
};

struct SelectorChain {
    std::vector<Selector> selectors;  // never empty

    static SelectorChain single(Selector s) { return SelectorChain{{std::move(s)}}; }
    friend bool operator==(const SelectorChain&, const SelectorChain&) = default;
};

// Debug renderings embedded in messages: Selector { app: None, role: Some(Button), ... }
std::string debug_string(const Selector& s);
std::string debug_string(const SelectorChain& c);

}  // namespace ovrin
