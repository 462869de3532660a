#include "app/wait.h"

#include <limits>
#include <unordered_set>
#include <utility>

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"

namespace ovrin {

double max_timeout_seconds() {
    // A nanosecond count in 64 bits, in whole seconds.
    return static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
}

namespace {

constexpr std::uint32_t kChainDepth = 15;

thread_local const std::atomic<bool>* t_cancelled = nullptr;

bool cancelled() { return t_cancelled != nullptr && t_cancelled->load(); }

class RealClock final : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override {
        // Past every deadline: waits compare `now - start` with their timeout only.
        if (cancelled()) return std::chrono::steady_clock::time_point::max();
        return std::chrono::steady_clock::now();
    }
    void sleep(Duration d) override {
        if (t_cancelled == nullptr) {
            std::this_thread::sleep_for(d);
            return;
        }
        // In short slices, so that a cancellation is seen promptly.
        constexpr Duration kSlice = std::chrono::milliseconds(10);
        // Counted down rather than against an end time: `d` may be as long as any
        // timeout, and now + d would not fit the clock.
        Duration left = d;
        auto last = std::chrono::steady_clock::now();
        while (!cancelled() && left > Duration::zero()) {
            std::this_thread::sleep_for(std::min<Duration>(kSlice, left));
            const auto t = std::chrono::steady_clock::now();
            left -= t - last;
            last = t;
        }
    }
};

std::string debug_float(double v) {
    std::string s = format_number(v);
    if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

Error not_found_timeout(const SelectorChain& chain, Duration timeout) {
    return Error::timeout(std::chrono::duration<double>(timeout).count(),
                          fmt::format("element not found matching {}", debug_string(chain)));
}

// The nodes matching `s` in the subtrees of `within` (each node included), each once, in
// pre-order: one walk of the tree, however the subtrees nest, so a chain costs time and
// memory linear in the tree per step.
std::vector<const AccessibilityNode*> matches_within(const AccessibilityNode& root,
                                                     const std::vector<const AccessibilityNode*>& within,
                                                     const Selector& s) {
    const std::unordered_set<const AccessibilityNode*> starts(within.begin(), within.end());
    std::vector<const AccessibilityNode*> out;
    std::vector<std::pair<const AccessibilityNode*, bool>> stack{{&root, false}};
    while (!stack.empty()) {
        auto [node, inside] = stack.back();
        stack.pop_back();
        inside = inside || starts.contains(node);
        if (inside && s.matches(*node)) out.push_back(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.emplace_back(&*it, inside);
    }
    return out;
}

// Between two attempts of a wait: false once the time is up; otherwise sleeps one
// interval, or only what is left before the deadline, so that the last attempt falls on
// the deadline and no wait outlasts its timeout by a sleep.
bool sleep_before_next_attempt(WaitClock& clock, std::chrono::steady_clock::time_point start, Duration timeout,
                               Duration interval) {
    const Duration elapsed = clock.now() - start;
    if (elapsed >= timeout) return false;
    clock.sleep(std::min(interval, timeout - elapsed));
    return true;
}

std::vector<const AccessibilityNode*> apply_index_refs(const Selector& s, std::vector<const AccessibilityNode*> v) {
    if (!s.index) return v;
    if (*s.index < v.size()) return {v[*s.index]};
    return {};
}

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag) : previous_(t_cancelled) { t_cancelled = &flag; }
CancelScope::~CancelScope() { t_cancelled = previous_; }

WaitClock& real_clock() {
    static RealClock clock;
    return clock;
}

Rank rank_of(const AccessibilityNode& node) {
    bool visible = node.position && node.size && node.size->width > 0 && node.size->height > 0;
    return {visible, node.enabled.value_or(true), node.role.ranking_priority()};
}

std::string rank_string(const Rank& r) {
    return fmt::format("({}, {}, {})", std::get<0>(r), std::get<1>(r), std::get<2>(r));
}

std::string debug_opt(const std::optional<std::string>& s) { return s ? "Some(" + quote(*s) + ")" : "None"; }

std::string debug_opt(const std::optional<Point>& p) {
    if (!p) return "None";
    return fmt::format("Some(Point {{ x: {}, y: {} }})", debug_float(p->x), debug_float(p->y));
}

std::string debug_opt(const std::optional<std::uint32_t>& n) { return n ? fmt::format("Some({})", *n) : "None"; }

Result<std::optional<AccessibilityNode>> resolve_by_path(Platform& platform, const Selector& selector) {
    AccessibilityNode root = TRY(platform.tree(selector.app, std::nullopt));
    const AccessibilityNode* node = &root;
    if (selector.path) {
        for (std::size_t i : *selector.path) {
            if (i >= node->children.size()) return std::optional<AccessibilityNode>{};
            node = &node->children[i];
        }
    }
    if (!selector.matches(*node)) return std::optional<AccessibilityNode>{};
    return std::optional<AccessibilityNode>{*node};
}

std::vector<AccessibilityNode> apply_index(const Selector& selector, std::vector<AccessibilityNode> nodes) {
    if (!selector.index) return nodes;
    if (*selector.index < nodes.size()) return {std::move(nodes[*selector.index])};
    return {};
}

Result<std::vector<AccessibilityNode>> find_by_chain_in_tree(Platform& platform, const SelectorChain& chain) {
    const Selector& first = chain.selectors.front();
    AccessibilityNode root = TRY(platform.tree(first.app, first.max_depth.value_or(kChainDepth)));

    std::vector<const AccessibilityNode*> kept = apply_index_refs(first, find_all(root, first));
    for (std::size_t k = 1; k < chain.selectors.size() && !kept.empty(); ++k) {
        const Selector& s = chain.selectors[k];
        // A node inside two nested matches counts once: keeping it twice made each
        // further step double the list.
        kept = apply_index_refs(s, matches_within(root, kept, s));
    }

    std::vector<AccessibilityNode> out;
    out.reserve(kept.size());
    for (const AccessibilityNode* n : kept) out.push_back(*n);
    return out;
}

Result<std::vector<AccessibilityNode>> find_by_chain(Platform& platform, const SelectorChain& chain) {
    const Selector& first = chain.selectors.front();
    // A page element's id carries the browser's own number for it, which no other
    // element can take, and the platform's find asks the browser for that element
    // alone. Locating it by path first would read the whole page to learn the same.
    if (first.path && !platform.is_page_element(first.id)) {
        std::optional<AccessibilityNode> at_path = TRY(resolve_by_path(platform, first));
        if (at_path) {
            spdlog::debug("path resolution succeeded for {}", debug_opt(first.name));
            std::vector<AccessibilityNode> one;
            one.push_back(std::move(*at_path));
            return one;
        }
        spdlog::debug("path resolution stale, falling back to search");
    }
    if (chain.selectors.size() > 1) return find_by_chain_in_tree(platform, chain);
    std::vector<AccessibilityNode> found = TRY(platform.find(first));
    return apply_index(first, std::move(found));
}

namespace {

// The one node of a search's matches; ambiguity is resolved by rank.
Result<AccessibilityNode> one_of(std::vector<AccessibilityNode> nodes) {
    if (nodes.empty()) return fail(Error::element_not_found("no element found matching selector chain"));
    if (nodes.size() == 1) return std::move(nodes.front());

    std::vector<std::pair<Rank, std::size_t>> ranked;
    ranked.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) ranked.emplace_back(rank_of(nodes[i]), i);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    const Rank& best = ranked.front().first;
    std::size_t tied = 0;
    while (tied < ranked.size() && ranked[tied].first == best) ++tied;
    if (tied == 1) {
        AccessibilityNode& picked = nodes[ranked.front().second];
        spdlog::debug("ambiguity resolved: picked {} (rank {}) over {} others", debug_opt(picked.name),
                      rank_string(best), nodes.size() - 1);
        return std::move(picked);
    }
    spdlog::debug("ambiguity unresolvable: {} elements tied at rank {}", tied, rank_string(best));
    return fail(Error::ambiguous(tied));
}

}  // namespace

Result<AccessibilityNode> find_one_by_chain(Platform& platform, const SelectorChain& chain) {
    return one_of(TRY(find_by_chain(platform, chain)));
}

namespace {

// A page element's id names one element for good: the platform answering that it is not
// found means it is gone, and waiting cannot bring it back.
bool gone_for_good(Platform& platform, const SelectorChain& chain,
                   const Result<std::vector<AccessibilityNode>>& found) {
    return !found && found.error().kind == ErrorKind::ElementNotFound && chain.selectors.size() == 1 &&
           platform.is_page_element(chain.selectors.front().id);
}

}  // namespace

Result<AccessibilityNode> poll_for_one_element(Platform& platform, const SelectorChain& chain, Duration timeout,
                                               Duration interval, WaitClock& clock) {
    auto start = clock.now();
    for (;;) {
        auto nodes = find_by_chain(platform, chain);
        if (gone_for_good(platform, chain, nodes)) return fail(nodes.error());
        Result<AccessibilityNode> found = nodes ? one_of(std::move(*nodes)) : fail(nodes.error());
        if (found || found.error().kind != ErrorKind::ElementNotFound) return found;
        if (!sleep_before_next_attempt(clock, start, timeout, interval)) return fail(not_found_timeout(chain, timeout));
    }
}

Result<AccessibilityNode> find_element(Platform& platform, const SelectorChain& chain, Duration timeout,
                                       WaitClock& clock) {
    return poll_for_one_element(platform, chain, timeout, kPollInterval, clock);
}

Result<AccessibilityNode> poll_for_element(Platform& platform, const SelectorChain& chain, Duration timeout,
                                           Duration interval, WaitClock& clock, GoneElement gone) {
    auto start = clock.now();
    for (;;) {
        auto found = find_by_chain(platform, chain);
        if (gone == GoneElement::fail && gone_for_good(platform, chain, found)) return fail(found.error());
        // Errors count as "not yet": the application may still be starting.
        if (found && !found->empty()) return std::move(found->front());
        if (!sleep_before_next_attempt(clock, start, timeout, interval)) {
            // An application that did not answer is why nothing was seen, not that
            // nothing is there: its own timeout names it.
            if (!found && found.error().kind == ErrorKind::Timeout) return fail(std::move(found.error()));
            return fail(not_found_timeout(chain, timeout));
        }
    }
}

}  // namespace ovrin
