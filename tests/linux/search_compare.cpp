#include "search_compare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <nlohmann/json.hpp>

#include "core/node.h"
#include "linuxsys/linux_system.h"
#include "native/ax.h"

namespace ovrin::test {

namespace {

struct Found {
    std::vector<AccessibilityNode> all;
    std::optional<AccessibilityNode> first;
};

Found search(pid_t pid, const Selector& sel, bool hint, bool& took) {
    linuxsys::LinuxSystem sys;
    const sys::Element app = sys.application(pid);
    Found found;
    {
        std::optional<ax::NarrowedSearch> narrowed;
        if (hint) narrowed.emplace(sys, app, sel);
        took = narrowed && narrowed->narrowed();
        found.all = ax::find_all_under(sys, app, sel);
    }
    // The first match alone, as find_one reads it.
    std::optional<ax::NarrowedSearch> narrowed;
    if (hint) narrowed.emplace(sys, app, sel);
    if (auto e = ax::find_first_element(sys, app, sel)) found.first = ax::element_to_node(sys, *e, 0, 0);
    return found;
}

std::string shown(const std::vector<AccessibilityNode>& nodes) { return to_json(nodes).dump(); }

}  // namespace

Selector by_role(Role role, std::string name, bool contains) {
    Selector s;
    s.role = role;
    if (!name.empty()) (contains ? s.name_contains : s.name) = std::move(name);
    return s;
}

std::vector<Selector> common_selectors() {
    return {by_role(Role::Button),
            by_role(Role::Button, "a", true),
            by_role(Role::MenuItem),
            by_role(Role::StaticText),
            by_role(Role::TextField),
            by_role(Role::CheckBox),
            by_role(Role::Window),
            by_role(Role::Group),
            by_role(Role::Button, "No such button")};
}

void expect_searches_find_the_same(pid_t pid, const std::vector<Selector>& selectors, bool narrowed) {
    for (const Selector& sel : selectors) {
        SCOPED_TRACE(debug_string(sel));
        bool took = false, whole_took = false;
        Found fast, whole;
        // A program that changes while it is read (a browser still building its first
        // window under load) is read whole, or changes between the two searches: both
        // are asked again, a few times, as it settles. A search that misses what the
        // whole read finds misses it every time.
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
            fast = search(pid, sel, true, took);
            if (narrowed && sel.role && !took) continue;
            whole = search(pid, sel, false, whole_took);
            if (fast.all == whole.all && fast.first == whole.first) {
                if (attempt > 0) std::printf("%s: the same after %d more reads\n", debug_string(sel).c_str(), attempt);
                break;
            }
        }
        EXPECT_EQ(took, narrowed && sel.role.has_value());
        EXPECT_FALSE(whole_took);
        EXPECT_EQ(fast.all, whole.all) << "narrowed: " << shown(fast.all) << "\nwhole: " << shown(whole.all);
        EXPECT_EQ(fast.first, whole.first);
    }
}

}  // namespace ovrin::test
