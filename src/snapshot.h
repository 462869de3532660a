// Snapshots: the referenced text tree, the refs file and @eN resolution.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/selector.h"

namespace ovrin {

// "@eN" -> a one-selector chain carrying the saved role, name, id, app and index path.
Result<SelectorChain> resolve_ref(std::string_view text);

// HOME, else USERPROFILE, else ".".
std::string home_dir();

}  // namespace ovrin
