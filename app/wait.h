// Element resolution: selector chains to nodes, index paths, ranking of ambiguous
// matches, and waiting for elements to appear.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/node.h"
#include "core/platform.h"
#include "core/selector.h"

namespace ovrin {

// Largest timeout accepted anywhere (--timeout, workflow steps), in seconds: the longest
// wait a nanosecond clock can count.
double max_timeout_seconds();

using Duration = std::chrono::nanoseconds;

// Time as the waits see it. The real one reads the steady clock and sleeps the calling
// thread; tests pass their own to make timing deterministic.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(Duration d) = 0;
};
WaitClock& real_clock();

// While one lives, the real clock of the thread that made it watches `cancelled`: once
// the flag is set, a sleep ends within a few milliseconds and the clock reads as past
// every deadline, so whatever the thread is waiting for gives up as timed out. A server
// running one call on a worker thread stops the call's waits this way.
class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>& cancelled);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// How often every wait (find_element, wait-for steps, --expect) looks again: often
// enough to feel immediate, rarely enough that reading a large tree is not the whole
// of the machine's work.
inline constexpr Duration kPollInterval = std::chrono::milliseconds(200);
// How often `open --wait` and a workflow's open step look for the new application's first
// element: a start takes seconds, and a program still building its windows answers slowly.
inline constexpr Duration kOpenPollInterval = std::chrono::milliseconds(500);

// (visible, enabled, role priority); larger is better.
using Rank = std::tuple<bool, bool, unsigned>;
Rank rank_of(const AccessibilityNode& node);
std::string rank_string(const Rank& r);  // "(true, true, 2)"

// Renderings used in trace lines: Some("Save") / None, Some(Point { x: 1.0, y: 2.0 }).
std::string debug_opt(const std::optional<std::string>& s);
std::string debug_opt(const std::optional<Point>& p);
std::string debug_opt(const std::optional<std::uint32_t>& n);

// Every current match, at once. A selector with a path is re-located by it first.
Result<std::vector<AccessibilityNode>> find_by_chain(Platform& platform, const SelectorChain& chain);
// The node at the selector's path if it still matches; nullopt when the path is stale.
Result<std::optional<AccessibilityNode>> resolve_by_path(Platform& platform, const Selector& selector);
Result<std::vector<AccessibilityNode>> find_by_chain_in_tree(Platform& platform, const SelectorChain& chain);
std::vector<AccessibilityNode> apply_index(const Selector& selector, std::vector<AccessibilityNode> nodes);
// Exactly one node; ambiguity is resolved by rank.
Result<AccessibilityNode> find_one_by_chain(Platform& platform, const SelectorChain& chain);

Result<AccessibilityNode> poll_for_one_element(Platform& platform, const SelectorChain& chain, Duration timeout,
                                               Duration interval, WaitClock& clock = real_clock());
Result<AccessibilityNode> find_element(Platform& platform, const SelectorChain& chain, Duration timeout,
                                       WaitClock& clock = real_clock());
// What a wait does about a page element the platform says is gone for good
// (Platform::is_page_element): waiting for an element to appear (wait-for) waits on
// until the timeout, as for anything else; checking that one is there (--expect) and
// resolving a target fail at once with the platform's error.
enum class GoneElement { wait, fail };

// The first match once any appears; platform errors are retried until the timeout.
Result<AccessibilityNode> poll_for_element(Platform& platform, const SelectorChain& chain, Duration timeout,
                                           Duration interval, WaitClock& clock = real_clock(),
                                           GoneElement gone = GoneElement::wait);

}  // namespace ovrin
