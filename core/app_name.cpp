#include "core/app_name.h"

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace ovrin {

std::optional<std::size_t> find_app_by_name(std::string_view wanted, std::span<const AppNames> apps) {
    const std::string key = to_lower(wanted);
    // Every name lowered once, the listed name first.
    std::vector<std::vector<std::string>> lowered(apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i) {
        lowered[i].reserve(1 + apps[i].other_names.size());
        lowered[i].push_back(to_lower(apps[i].name));
        for (const std::string& other : apps[i].other_names) lowered[i].push_back(to_lower(other));
    }
    const auto answers = [&](const std::string& name, bool prefix) {
        return prefix ? !key.empty() && name.starts_with(key) : name == key;
    };
    for (const bool prefix : {false, true}) {
        for (std::size_t i = 0; i < apps.size(); ++i)
            if (answers(lowered[i].front(), prefix)) return i;
        for (std::size_t i = 0; i < apps.size(); ++i)
            if (std::ranges::any_of(lowered[i].begin() + 1, lowered[i].end(),
                                    [&](const std::string& other) { return answers(other, prefix); }))
                return i;
    }
    return std::nullopt;
}

bool answers_to_name(std::string_view name, std::string_view wanted) {
    const AppNames one{name};
    return find_app_by_name(wanted, std::span(&one, 1)).has_value();
}

}  // namespace ovrin
