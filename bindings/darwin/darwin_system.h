// DarwinSystem: the System of a real Mac — the accessibility interface, the window list
// and Quartz events of Apple's frameworks, and the real command-line tools. Every
// CoreFoundation object it obtains is released exactly once; elements are reference-
// counted handles released when the last Element copy goes.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "native/system.h"
#include "process/tool_runner.h"

namespace ovrin::sys {

struct DarwinOptions {
    // Bound on each accessibility request and each tool run (the command's --timeout).
    // An application that lets one request run out is not asked again by this object,
    // so one command waits on one application for about one timeout in all.
    std::chrono::milliseconds call_timeout{10'000};
    // Runs the desktop services' tools; none: the real ones, each bounded by
    // call_timeout. Tests put a runner here that watches the argv.
    std::shared_ptr<ToolRunner> tools;
};

class DarwinSystem final : public System {
public:
    DarwinSystem() : DarwinSystem(DarwinOptions{}) {}
    explicit DarwinSystem(DarwinOptions options);

    std::string_view desktop_name() const override { return "macos"; }
    bool is_trusted() override;
    Element system_wide() override;
    Element application(std::int32_t pid) override;

    AxResult<Value> copy_attribute(const Element& e, std::string_view attr) override;
    std::optional<std::vector<Value>> copy_attributes(const Element& e,
                                                      const std::vector<std::string>& attrs) override;
    AxResult<std::int32_t> pid_of(const Element& e) override;
    AxResult<void> set_attribute(const Element& e, std::string_view attr, const Value& v) override;
    AxResult<void> perform_action(const Element& e, std::string_view action) override;

    bool same_element(const Element& a, const Element& b) override;
    std::size_t element_hash(const Element& e) override;

    std::vector<WindowDescription> window_list() override;

    bool event_source_available() override;
    bool post_mouse(const MouseEvent& e) override;
    bool post_key(const KeyEvent& e) override;
    bool post_scroll(const ScrollEvent& e) override;

    // The desktop services, through the macOS tools (see darwin/mac_tools.h). A tool
    // that would not start makes the service unavailable; one that exits non-zero is a
    // refusal carrying the first line of what it wrote on standard error.
    ServiceResult<void> activate(std::string_view app) override;
    ServiceResult<void> quit(std::string_view app) override;
    ServiceResult<std::string> frontmost() override;
    ServiceResult<void> open(std::string_view app) override;
    ServiceResult<void> capture(const std::string& path, std::optional<std::uint32_t> window) override;
    ServiceResult<void> set_clipboard(std::string_view text) override;
    ServiceResult<std::string> clipboard() override;
    ServiceResult<std::vector<ProcessInfo>> processes() override;

    std::int32_t own_pid() override;
    void sleep(std::chrono::milliseconds d) override;

private:
    // Makes one request of the element's application, unless that application already
    // let a request run out its time; then answers kAXErrorCannotComplete at once.
    template <class Call>
    int ask(const void* element, Call call);

    DarwinOptions options_;
    std::mutex mutex_;
    std::set<int> stalled_;  // pids whose application let a request run out
};

}  // namespace ovrin::sys
