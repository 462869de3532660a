// Finding an application by the name a user gives: one rule for the native backend, the
// web bridge and the desktop bindings, so that a name picks the same application
// whichever layer resolves it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovrin {

// The names one application answers to: the name it is listed by, and others it is also
// found by (a window class, a process name) but never listed by.
struct AppNames {
    std::string_view name;
    std::span<const std::string> other_names = {};
};

// The first of `apps` answering to `wanted`, names compared lower-cased (full Unicode):
// its name exactly, else one of its other names exactly, else its name starting with
// `wanted`, else one of its other names starting with it. The earlier rule wins over the
// later whatever the order of the list, so an application's own name is never shadowed
// by another's other name or by a longer name; within one rule the first in the list
// wins. An empty `wanted` is nobody's prefix. Nullopt when none answers.
[[nodiscard]] std::optional<std::size_t> find_app_by_name(std::string_view wanted, std::span<const AppNames> apps);

// Whether one application's `name` answers to `wanted` by the rule above.
[[nodiscard]] bool answers_to_name(std::string_view name, std::string_view wanted);

}  // namespace ovrin
