#include "core/selector.h"

#include <fmt/format.h>

#include "core/node.h"
#include "core/text.h"

namespace ovrin {

namespace {

std::string render(const std::string& s) { return quote(s); }
std::string render(const Role& r) { return r.display_name(); }
std::string render(std::uint64_t n) { return std::to_string(n); }
std::string render(std::uint32_t n) { return std::to_string(n); }
std::string render(const std::vector<std::size_t>& path) { return fmt::format("[{}]", fmt::join(path, ", ")); }

template <class T>
std::string render(const std::optional<T>& v) {
    return v ? "Some(" + render(*v) + ")" : "None";
}

}  // namespace

bool Selector::matches(const AccessibilityNode& node) const {
    if (role && !(*role == node.role)) return false;
    if (name && node.name != *name) return false;
    if (name_contains && (!node.name || !contains_lowered(*node.name, *name_contains))) return false;
    if (id && node.id != *id) return false;
    if (id_contains && (!node.id || !contains_lowered(*node.id, *id_contains))) return false;
    return true;
}

Selector Selector::with_app(std::string_view app_name) const {
    Selector s = *this;
    s.app = std::string(app_name);
    return s;
}

std::string debug_string(const Selector& s) {
    return fmt::format(
        "Selector {{ app: {}, role: {}, name: {}, name_contains: {}, id: {}, id_contains: {}, "
        "max_depth: {}, path: {}, index: {}, css: {} }}",
        render(s.app), render(s.role), render(s.name), render(s.name_contains), render(s.id),
        render(s.id_contains), render(s.max_depth), render(s.path), render(s.index), render(s.css));
}

std::string debug_string(const SelectorChain& c) {
    std::string items;
    for (const auto& s : c.selectors) {
        if (!items.empty()) items += ", ";
        items += debug_string(s);
    }
    return "SelectorChain { selectors: [" + items + "] }";
}

}  // namespace ovrin
