// click, type and snapshot. Placeholders until their handlers are written.
#include "src/cli/handlers.h"

namespace ovrin::cli {

RunOutcome handle_click(const ClickArgs&, const Context&) {
    return std::unexpected(Error::unsupported("click is not available yet"));
}
RunOutcome handle_type(const TypeArgs&, const Context&) {
    return std::unexpected(Error::unsupported("type is not available yet"));
}
RunOutcome handle_snapshot(const SnapshotArgs&, const Context&) {
    return std::unexpected(Error::unsupported("snapshot is not available yet"));
}

}  // namespace ovrin::cli
