// Platform: the interface every backend implements. Synchronous: one command runs on
// one thread, and waits sleep on it. Implementations guard their own shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/action.h"
#include "core/error.h"
#include "core/node.h"
#include "core/selector.h"

namespace ovrin {

using OptApp = std::optional<std::string>;

class Platform {
public:
    virtual ~Platform() = default;

    virtual Result<AccessibilityNode> tree(const OptApp& app, std::optional<std::uint32_t> max_depth) = 0;
    virtual Result<std::vector<AccessibilityNode>> find(const Selector& s) = 0;
    // Default: find, then none -> ElementNotFound (debug rendering), several -> AmbiguousSelector.
    virtual Result<AccessibilityNode> find_one(const Selector& s);
    virtual Result<ActionResult> perform(const Action& a) = 0;
    virtual Result<AccessibilityNode> focused() = 0;
    virtual Result<std::vector<AppInfo>> applications() = 0;
    virtual Result<std::vector<WindowInfo>> windows(const OptApp& app) = 0;
    virtual Result<std::string> text(const OptApp& app) = 0;
    virtual Result<bool> check_permissions() = 0;
    virtual Result<void> activate(const std::string& app) = 0;
    virtual Result<bool> press(const Selector& s) = 0;
    virtual Result<bool> set_value(const Selector& s, const std::string& value) = 0;
    virtual Result<bool> scroll_to_visible(const Selector& s) = 0;
    virtual Result<void> open_application(const std::string& app) = 0;
    virtual Result<bool> move_window(const std::string& app, double x, double y) = 0;
    virtual Result<bool> resize_window(const std::string& app, double width, double height) = 0;
    virtual std::string_view platform_name() const = 0;

    // Whether an element id (a node's or a selector's) is one this platform gave an
    // element of a web page: such elements are pressed and filled in the page, without
    // searching or synthesised input. Only the platform that reads pages knows its ids;
    // every other answers false. Such an id names one element for good: when find
    // answers element_not_found for it, the element is gone and nothing will match again.
    [[nodiscard]] virtual bool is_page_element(const std::optional<std::string>& /*id*/) const { return false; }

    // Why elements' places on the screen are unknown on this desktop (a compositor that
    // tells nobody where windows are), naming what would tell them; nothing where they
    // are known. Pointer input at an element fails with it; accessibility actions work.
    [[nodiscard]] virtual std::optional<std::string> places_unknown() { return std::nullopt; }

    // A platform kept across commands (the tool server) calls it before each: no read
    // kept from an earlier command may answer unless it is known to be as the
    // application is now. A binding forgets its reads, or keeps only those the
    // applications' change events vouch for (the Linux binding, for toolkits known to
    // announce every change).
    virtual void forget_reads() {}

    // A process that runs several commands (a batch, a workflow) calls it before each;
    // forget_reads does it too. An application that did not answer in time during one
    // command is asked again in the next.
    virtual void next_command() {}

    // Pointer input is about to go to an element's place: the reads that find it again
    // are made as a fresh process would make them, whatever is kept between commands.
    virtual void read_afresh() {}
};

}  // namespace ovrin
