// Commands whose handlers are not written yet. Each handler that lands in its own file
// takes its placeholder out of this one.
#include "src/cli/handlers.h"

namespace ovrin::cli {
namespace {
RunOutcome not_yet(const char* command) {
    return std::unexpected(Error::unsupported(std::string(command) + " is not available yet"));
}
}  // namespace

RunOutcome handle_find(const FindArgs&, const Context&) { return not_yet("find"); }
RunOutcome handle_get_value(const GetValueArgs&, const Context&) { return not_yet("get-value"); }
RunOutcome handle_wait_for(const WaitForArgs&, const Context&) { return not_yet("wait-for"); }
RunOutcome handle_key(const KeyArgs&, const Context&) { return not_yet("key"); }
RunOutcome handle_scroll_to(const ScrollToArgs&, const Context&) { return not_yet("scroll-to"); }
RunOutcome handle_scroll(const ScrollArgs&, const Context&) { return not_yet("scroll"); }
RunOutcome handle_drag(const DragArgs&, const Context&) { return not_yet("drag"); }
RunOutcome handle_ensure_text(const EnsureTextArgs&, const Context&) { return not_yet("ensure-text"); }
RunOutcome handle_run(const RunArgs&, const Context&) { return not_yet("run"); }
RunOutcome handle_observe(const ObserveArgs&, const Context&) { return not_yet("observe"); }
RunOutcome handle_batch(const BatchArgs&, const Context&) { return not_yet("batch"); }

}  // namespace ovrin::cli
