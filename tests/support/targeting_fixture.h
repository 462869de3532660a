// A small in-memory Platform and a manual clock for the targeting tests: trees per
// application, searches over them, and a record of every press, set and action.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "app/wait.h"

namespace ovrin::test {

inline AccessibilityNode node(Role role, std::optional<std::string> name = std::nullopt,
                              std::vector<AccessibilityNode> children = {}) {
    AccessibilityNode n;
    n.role = std::move(role);
    n.name = std::move(name);
    n.children = std::move(children);
    return n;
}

inline AccessibilityNode placed(AccessibilityNode n, double x, double y, double w, double h) {
    n.position = Point{x, y};
    n.size = Size{w, h};
    return n;
}

// Time moves only when the code under test sleeps.
class ManualClock final : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return start + elapsed; }
    void sleep(Duration d) override {
        elapsed += d;
        sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    std::chrono::milliseconds elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    }

    std::chrono::steady_clock::time_point start{};
    Duration elapsed{};
    std::vector<long> sleeps;  // milliseconds, in order
};

class FakePlatform : public Platform {
public:
    std::map<std::string, AccessibilityNode> apps;

    // Behaviour knobs.
    Result<bool> press_answer = true;
    Result<bool> set_answer = true;
    bool value_sticks = true;                       // a successful set changes the value
    std::function<std::string(const std::string&)> reformat;  // applied to set values
    std::optional<Error> tree_error;                // every tree/find fails with this
    // Called before every tree/find; lets a test change the desktop over time.
    std::function<void(FakePlatform&)> before_read;
    // Called when the code under test asks that the next reads be made afresh (before
    // pointer input): what changes here is what only a fresh read would see.
    std::function<void(FakePlatform&)> on_read_afresh;

    // What happened.
    int reads = 0;  // tree and find calls
    std::vector<std::optional<std::uint32_t>> tree_depths;
    std::vector<Selector> finds;
    std::vector<Selector> presses;
    std::vector<std::pair<Selector, std::string>> sets;
    std::vector<std::string> activated;
    std::vector<Action> performed;
    int afresh = 0;  // read_afresh calls

    Result<AccessibilityNode> tree(const OptApp& app, std::optional<std::uint32_t> depth) override {
        tree_depths.push_back(depth);
        TRY(read());
        AccessibilityNode root;
        if (app) {
            auto it = apps.find(*app);
            if (it == apps.end()) return fail(Error::app_not_found(*app));
            root = it->second;
        } else {
            root = node(Role::SystemWide, "System");
            for (const auto& [name, r] : apps) root.children.push_back(r);
        }
        if (depth) prune(root, *depth);
        return root;
    }

    Result<std::vector<AccessibilityNode>> find(const Selector& s) override {
        finds.push_back(s);
        TRY(read());
        std::vector<AccessibilityNode> out;
        for (const auto& [name, root] : apps) {
            if (s.app && *s.app != name) continue;
            for (const AccessibilityNode* n : find_all(root, s)) {
                AccessibilityNode copy = *n;
                copy.children.clear();  // searches return bare nodes, as the native backend does
                out.push_back(std::move(copy));
            }
        }
        return out;
    }

    Result<ActionResult> perform(const Action& a) override {
        performed.push_back(a);
        return ActionResult{"performed", std::nullopt, std::nullopt, true};
    }
    Result<AccessibilityNode> focused() override { return fail(Error::unsupported("focused")); }
    Result<std::vector<AppInfo>> applications() override { return std::vector<AppInfo>{}; }
    Result<std::vector<WindowInfo>> windows(const OptApp&) override { return std::vector<WindowInfo>{}; }
    Result<std::string> text(const OptApp&) override { return std::string(); }
    Result<bool> check_permissions() override { return true; }
    Result<void> activate(const std::string& app) override {
        activated.push_back(app);
        return {};
    }
    Result<bool> press(const Selector& s) override {
        presses.push_back(s);
        return press_answer;
    }
    Result<bool> set_value(const Selector& s, const std::string& value) override {
        sets.emplace_back(s, value);
        if (set_answer && *set_answer && value_sticks) {
            for (auto& [name, root] : apps) {
                if (s.app && *s.app != name) continue;
                if (AccessibilityNode* n = first_match(root, s)) {
                    n->value = reformat ? reformat(value) : value;
                    break;
                }
            }
        }
        return set_answer;
    }
    Result<bool> scroll_to_visible(const Selector&) override { return false; }
    Result<void> open_application(const std::string&) override { return {}; }
    Result<bool> move_window(const std::string&, double, double) override { return false; }
    Result<bool> resize_window(const std::string&, double, double) override { return false; }
    std::string_view platform_name() const override { return "fake"; }
    void read_afresh() override {
        ++afresh;
        if (on_read_afresh) on_read_afresh(*this);
    }
    // Stands in for the web bridge: ids of the form it gives page elements.
    bool is_page_element(const std::optional<std::string>& id) const override {
        return id && id->starts_with("__cdp:");
    }

    // Actions performed, as their alternative index (0 Click, 1 Type, 2 KeyPress, ...).
    std::vector<std::size_t> performed_kinds() const {
        std::vector<std::size_t> k;
        for (const auto& a : performed) k.push_back(a.index());
        return k;
    }

private:
    Result<void> read() {
        ++reads;
        if (before_read) before_read(*this);
        if (tree_error) return fail(*tree_error);
        return {};
    }

    static void prune(AccessibilityNode& n, std::uint32_t depth) {
        if (depth == 0) {
            n.children.clear();
            return;
        }
        for (auto& c : n.children) prune(c, depth - 1);
    }

    static AccessibilityNode* first_match(AccessibilityNode& n, const Selector& s) {
        if (s.matches(n)) return &n;
        for (auto& c : n.children)
            if (AccessibilityNode* m = first_match(c, s)) return m;
        return nullptr;
    }
};

}  // namespace ovrin::test
