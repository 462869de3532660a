#include "cli/expect.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "app/selector_dsl.h"

namespace ovrin::cli {

// Rounded, not truncated: 0.3 s must come back as 0.3 in timeout messages, not 0.299999999.
Duration wait_timeout(const Context& ctx) { return std::chrono::round<Duration>(ctx.timeout); }

RunOutcome output_or_expect(const ActionResult& result, const std::optional<std::string>& expect,
                            const Context& ctx, WaitClock& clock) {
    if (!expect) {
        TRY(ctx.out.print(to_json(result)));
        return {};
    }
    // Taken as written: the command's --app does not scope the expectation.
    SelectorChain chain = TRY(parse_target(ctx, *expect));
    // A page element that is gone will not appear: say so now rather than at the timeout.
    auto found = poll_for_element(ctx.platform, chain, wait_timeout(ctx), kPollInterval, clock, GoneElement::fail);
    if (found) {
        TRY(ctx.out.print(to_json(ExpectResult{result.success, result.message, ExpectOutcome{true, std::nullopt, *found}})));
        return {};
    }
    const Error& e = found.error();
    if (e.kind != ErrorKind::Timeout) return std::unexpected(Failure(e));
    std::string why = fmt::format("expect timed out after {}s: {}", format_number(e.seconds), e.text);
    return std::unexpected(
        Failure(ExpectationFailed{ExpectResult{result.success, result.message, ExpectOutcome{false, why, std::nullopt}}}));
}

RunOutcome output_or_expect(const ActionResult& result, const std::optional<std::string>& expect,
                            const Context& ctx) {
    return output_or_expect(result, expect, ctx, real_clock());
}

}  // namespace ovrin::cli
