// The element command handlers with the clock their waits run on, so tests can drive
// time; the dispatcher uses the declarations in handlers.h, which wait on the real clock.
#pragma once

#include "cli/handlers.h"
#include "app/wait.h"

namespace ovrin::cli {

RunOutcome handle_get_value(const GetValueArgs& args, const Context& ctx, WaitClock& clock);
RunOutcome handle_wait_for(const WaitForArgs& args, const Context& ctx, WaitClock& clock);
RunOutcome handle_key(const KeyArgs& args, const Context& ctx, WaitClock& clock);
RunOutcome handle_scroll_to(const ScrollToArgs& args, const Context& ctx, WaitClock& clock);
RunOutcome handle_scroll(const ScrollArgs& args, const Context& ctx, WaitClock& clock);
RunOutcome handle_drag(const DragArgs& args, const Context& ctx, WaitClock& clock);
RunOutcome handle_ensure_text(const EnsureTextArgs& args, const Context& ctx, WaitClock& clock);

}  // namespace ovrin::cli
