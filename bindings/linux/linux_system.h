// LinuxSystem: the real Linux desktop under the native backend. Elements, attributes
// and actions come from AT-SPI (through AtspiClient), in the accessibility vocabulary
// the backend speaks ("AXButton", "AXTitle", "AXPress"); the window list, window moves,
// input, screenshots and applications by name come from the display's desktop services
// (display_desktop.h: X11 next door, or a Wayland compositor).
//
// Reads are answered from a snapshot: the first read of an element that is not in it
// reads that element's whole subtree at once (many requests in flight), and later reads
// come from memory. A snapshot serves for `freshness` and never past an action, a set
// attribute, posted input or a service that activates, quits or opens an application,
// so a read after any of them sees the application as it is now.
//
// Once forget_reads() is called (a caller that asks again and again), the applications
// are asked for their change events, and past those points a snapshot is kept where the
// events vouch for it: for an application whose toolkit sends an event for every change
// (GTK 3), that answered one request through its main loop (so every event it sent
// before has arrived) and whose windows have not moved, everything but what its events
// name is kept; what they name is read again. Any other application is read afresh.
// Places on screen are the one thing events cannot vouch for (a toolkit may move what it
// shows without a word, as GTK 3 scrolls a long menu): before pointer input goes to an
// element, read_afresh drops everything kept and the element is found again.
//
// An application that does not answer within the timeout is not asked again in the same
// command; it shows as its application node alone, with a description that says so, and
// is asked again when the next command starts (next_command).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "native/system.h"

namespace ovrin::linuxsys {

struct LinuxOptions {
    // Bound on the time spent waiting for one application's answers in a read (the
    // command's --timeout), however steadily they come. An application that stops
    // answering, or answers too slowly, costs a command one timeout, then is not asked
    // again.
    std::chrono::milliseconds call_timeout{10000};
    // How long one read of a subtree answers later reads.
    std::chrono::milliseconds freshness{250};
    // Which display server's desktop services to use (the composition chooses).
    enum class Display { x11, wayland };
    Display display_kind = Display::x11;
    // The X display to use; $DISPLAY when absent.
    std::optional<std::string> display;
};

class LinuxSystem final : public sys::System {
public:
    // Connects to the display and to the accessibility bus. Never fails: what could not
    // be reached is reported by unavailable_reason(), and the calls that need it fail.
    explicit LinuxSystem(LinuxOptions options = {});
    ~LinuxSystem() override;
    LinuxSystem(const LinuxSystem&) = delete;
    LinuxSystem& operator=(const LinuxSystem&) = delete;

    // Why this desktop cannot be driven (no display, no session bus, no accessibility
    // bus), naming what to start; nothing when both the display and the accessibility
    // bus answered.
    std::optional<std::string> unavailable_reason() const;

    std::string_view desktop_name() const override { return "linux"; }
    bool is_trusted() override;
    [[nodiscard]] std::optional<std::string> places_unknown() override;
    sys::Element system_wide() override;
    sys::Element application(std::int32_t pid) override;

    sys::AxResult<sys::Value> copy_attribute(const sys::Element& e, std::string_view attr) override;
    std::optional<std::vector<sys::Value>> copy_attributes(const sys::Element& e,
                                                           const std::vector<std::string>& attrs) override;
    sys::AxResult<std::int32_t> pid_of(const sys::Element& e) override;
    sys::AxResult<void> set_attribute(const sys::Element& e, std::string_view attr, const sys::Value& v) override;
    sys::AxResult<void> perform_action(const sys::Element& e, std::string_view action) override;
    // Reads every subtree not in the snapshot at once, all their requests in flight together.
    void prefetch(const std::vector<sys::Element>& roots) override;
    // Reads the application as a search for `role` looks at it (AtspiClient::
    // read_for_search) unless its read is kept or fresh; that read answers the search's
    // reads until search_ends, and is then dropped: nothing else sees it.
    bool search_begins(const sys::Element& app, Role role) override;
    void search_ends() override;
    // Also what next_command does.
    void forget_reads() override;
    void next_command() override;
    void read_afresh() override;
    std::optional<std::chrono::milliseconds> unanswered(const sys::Element& app) override;

    bool same_element(const sys::Element& a, const sys::Element& b) override;
    std::size_t element_hash(const sys::Element& e) override;

    std::vector<sys::WindowDescription> window_list() override;

    bool event_source_available() override;
    bool post_mouse(const sys::MouseEvent& e) override;
    bool post_key(const sys::KeyEvent& e) override;
    bool post_scroll(const sys::ScrollEvent& e) override;

    // The desktop services: applications by name and screenshots through the X11 layer
    // (activating one that is not running starts it only from its desktop entry), the
    // clipboard through xclip on the same display, the process list from /proc.
    [[nodiscard]] sys::ServiceResult<void> activate(std::string_view app) override;
    [[nodiscard]] sys::ServiceResult<void> quit(std::string_view app) override;
    [[nodiscard]] sys::ServiceResult<std::string> frontmost() override;
    [[nodiscard]] sys::ServiceResult<void> open(std::string_view app) override;
    [[nodiscard]] sys::ServiceResult<void> capture(const std::string& path, std::optional<std::uint32_t> window) override;
    [[nodiscard]] sys::ServiceResult<void> set_clipboard(std::string_view text) override;
    [[nodiscard]] sys::ServiceResult<std::string> clipboard() override;
    [[nodiscard]] sys::ServiceResult<std::vector<sys::ProcessInfo>> processes() override;
    // What the display's desktop lets this program do (check-permissions), one line each.
    [[nodiscard]] std::vector<std::string> abilities() override;

    std::int32_t own_pid() override;
    void sleep(std::chrono::milliseconds d) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace ovrin::linuxsys
