// Post-action expectations (--expect): after an action, wait for an element to appear
// and report the action together with whether it did.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/action.h"
#include "cli/handlers.h"
#include "cli/output.h"
#include "app/wait.h"

namespace ovrin::cli {

// output_or_expect with the clock its wait runs on (tests pass their own).
RunOutcome output_or_expect(const ActionResult& result, const std::optional<std::string>& expect,
                            const Context& ctx, WaitClock& clock);

// The global timeout as the waits count it.
Duration wait_timeout(const Context& ctx);

}  // namespace ovrin::cli
