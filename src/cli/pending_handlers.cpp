// Commands whose handlers are not written yet. Each handler that lands in its own file
// takes its placeholder out of this one.
#include "src/cli/handlers.h"

namespace ovrin::cli {
namespace {
RunOutcome not_yet(const char* command) {
    return std::unexpected(Error::unsupported(std::string(command) + " is not available yet"));
}
}  // namespace

RunOutcome handle_observe(const ObserveArgs&, const Context&) { return not_yet("observe"); }

}  // namespace ovrin::cli
