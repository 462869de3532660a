// MacOSPlatform: the native backend. Reads trees, searches, performs element actions
// and synthesised input, all through one System; its only state is the process-id cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "native/apps.h"
#include "native/system.h"

namespace ovrin {

class MacOSPlatform : public Platform {
public:
    explicit MacOSPlatform(std::shared_ptr<sys::System> system);

    Result<AccessibilityNode> tree(const OptApp& app, std::optional<std::uint32_t> max_depth) override;
    Result<std::vector<AccessibilityNode>> find(const Selector& s) override;
    // First match only: never reports ambiguity and ignores `index`.
    Result<AccessibilityNode> find_one(const Selector& s) override;
    Result<ActionResult> perform(const Action& a) override;
    Result<AccessibilityNode> focused() override;
    Result<std::vector<AppInfo>> applications() override;
    Result<std::vector<WindowInfo>> windows(const OptApp& app) override;
    Result<std::string> text(const OptApp& app) override;
    Result<bool> check_permissions() override;
    std::optional<std::string> places_unknown() override { return sys_->places_unknown(); }
    Result<void> activate(const std::string& app) override;
    // An application that cannot be resolved answers false, not an error.
    Result<bool> press(const Selector& s) override;
    Result<bool> set_value(const Selector& s, const std::string& value) override;
    Result<bool> scroll_to_visible(const Selector& s) override;
    Result<void> open_application(const std::string& app) override;
    Result<bool> move_window(const std::string& app, double x, double y) override;
    Result<bool> resize_window(const std::string& app, double width, double height) override;
    // The desktop the binding drives: the backend is written once, for all of them.
    std::string_view platform_name() const override { return sys_->desktop_name(); }
    void forget_reads() override { sys_->forget_reads(); }
    void next_command() override { sys_->next_command(); }
    void read_afresh() override { sys_->read_afresh(); }

    // The operating system this backend talks to (the web bridge asks its services too).
    sys::System& system() { return *sys_; }

    Result<std::int32_t> find_app_pid(std::string_view app);

private:
    Result<void> require_permission();
    // The element a selector's search starts from: its application, or the system-wide element.
    Result<sys::Element> app_root(const Selector& s);
    // find_first_element from the selector's root; ElementNotFound when nothing matches,
    // or the application's timeout when it did not answer.
    Result<sys::Element> first_element_or_fail(const Selector& s);
    // Finding nothing in an application that did not answer in time says nothing about
    // what it shows: that is a timeout, naming the application.
    Result<void> require_answer(const sys::Element& app, const std::string& name);
    // The element of every running application; with `whole_trees`, their trees are
    // announced to the System as about to be read whole.
    std::vector<sys::Element> every_application(bool whole_trees);

    Result<ActionResult> perform_action(const ClickAction& a);
    Result<ActionResult> perform_action(const TypeAction& a);
    Result<ActionResult> perform_action(const KeyPressAction& a);
    Result<ActionResult> perform_action(const ScrollAction& a);
    Result<ActionResult> perform_action(const MoveMouseAction& a);
    Result<ActionResult> perform_action(const DragAction& a);
    Result<ActionResult> perform_action(const FocusAction& a);
    Result<ActionResult> perform_action(const ScreenshotAction& a);

    std::shared_ptr<sys::System> sys_;
    apps::PidCache pid_cache_;
};

// Lines of visible text, node before children: text-bearing roles give their value (else
// their name, even an empty one), every other node its non-empty name.
void collect_text(const AccessibilityNode& node, std::vector<std::string>& lines);

}  // namespace ovrin
