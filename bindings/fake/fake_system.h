// FakeSystem: a simulated desktop read from a JSON desktop file, so the native backend
// and the whole binary can be tested deterministically on any host. Changes (set
// attributes, presses, typed text, launched and quit applications, the clipboard) are
// written back to the file, so the next process sees them; every posted event,
// performed action, set attribute and tool run is appended to an event log.
//
// Element-valued attributes ("AXFocusedUIElement", "AXFocusedApplication") come back
// as a list holding that one element. A "cmd+a" selection is kept on the element as
// the member "selected_all" until the next edit, click or caret move, so that it
// reaches the key press of the next process.
//
// Each change is a read-modify-write under an exclusive lock on ".NAME.lock" beside the
// desktop file, so commands running in parallel lose none of each other's changes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "native/system.h"

namespace ovrin::sys {

namespace fake {
class Desktop;
}

class FakeSystem final : public System {
public:
    // A missing file is an empty desktop (the first change creates it). A file that is
    // not a JSON object is also an empty desktop, but is never overwritten. Either way
    // load_error() says why, so a command can refuse to act on nothing.
    explicit FakeSystem(std::filesystem::path desktop_file);
    ~FakeSystem() override;
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    const std::filesystem::path& desktop_file() const;
    std::filesystem::path events_file();
    // Why the desktop file could not be used, when it could not: "desktop file PATH: "
    // and the reason (missing, unreadable, not JSON), or "desktop file PATH is not a
    // JSON object".
    std::optional<std::string> load_error();

    std::string_view desktop_name() const override { return "simulated"; }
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
    std::int32_t own_pid() override;

    std::vector<WindowDescription> window_list() override;

    bool event_source_available() override;
    bool post_mouse(const MouseEvent& e) override;
    bool post_key(const KeyEvent& e) override;
    bool post_scroll(const ScrollEvent& e) override;

    // The desktop services log the command lines a Mac's tools would be run with (the
    // "tool" events) and simulate their effect on the desktop file. Commands whose
    // output a Mac shows the user (open, screencapture) show their refusal on standard
    // error, as the tool would.
    ServiceResult<void> activate(std::string_view app) override;
    ServiceResult<void> quit(std::string_view app) override;
    ServiceResult<std::string> frontmost() override;
    ServiceResult<void> open(std::string_view app) override;
    ServiceResult<void> capture(const std::string& path, std::optional<std::uint32_t> window) override;
    ServiceResult<void> set_clipboard(std::string_view text) override;
    ServiceResult<std::string> clipboard() override;
    ServiceResult<std::vector<ProcessInfo>> processes() override;

    void sleep(std::chrono::milliseconds d) override;
    // For tests that need no real pauses: sleep() from now on only counts.
    void use_virtual_sleep();
    // Every pause asked for so far, virtual or real.
    std::chrono::milliseconds slept();

private:
    template <class F>
    auto locked(F&& f);

    std::unique_ptr<fake::Desktop> d_;
};

// A small valid PNG image (8-bit RGB, stored-deflate), as the simulated screen capture
// writes it.
std::string fake_screenshot_png(std::uint32_t width, std::uint32_t height);

}  // namespace ovrin::sys
