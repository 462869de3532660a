// System: the operating system as the native backend sees it — accessibility
// elements and attributes, the window list, input events and the desktop services.
// MacOSPlatform builds exact event sequences; a binding only carries them out. Each
// binding implements it for one kind of desktop; only the composition file picks one.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/node.h"
#include "native/services.h"

namespace ovrin::sys {

// Result codes as the accessibility interface reports them; 0 is success.
enum AxCode : int {
    kAxSuccess = 0,
    kAxFailure = -25200,
    kAxIllegalArgument = -25201,
    kAxInvalidElement = -25202,
    kAxCannotComplete = -25204,
    kAxAttributeUnsupported = -25205,
    kAxActionUnsupported = -25206,
    kAxApiDisabled = -25211,
    kAxNoValue = -25212,
};

// Failures as a result code; success as the value.
template <class T>
using AxResult = std::expected<T, AxCode>;

// A binding's element. Handles are reference-counted; a null handle is allowed.
class ElementObject {
public:
    virtual ~ElementObject() = default;
};
using Element = std::shared_ptr<ElementObject>;

// The longest text a binding hands back for one attribute value (a title, a
// description, a value), cut at a character boundary (utf8_prefix): an application could
// otherwise make every read of it as large as it likes.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

// A value of "another kind": anything the backend does not interpret.
struct OtherValue {
    friend bool operator==(const OtherValue&, const OtherValue&) = default;
};

// An attribute value: text, boolean, number, point, size, element list, or other.
using Value = std::variant<OtherValue, std::string, bool, double, Point, Size, std::vector<Element>>;

// One entry of the window list; every member may be missing (or was of another type).
struct WindowDescription {
    std::optional<std::int64_t> pid;
    std::optional<std::string> owner;
    // Other names users type for the owner (on X11 its window class and instance when
    // the owner goes by its accessibility name); `--app` finds it by these too.
    std::vector<std::string> other_names;
    std::optional<std::int64_t> number;
    std::optional<double> width;
    std::optional<double> height;
};

// Mouse event types as the window server numbers them.
enum MouseType : int {
    kLeftDown = 1, kLeftUp = 2, kRightDown = 3, kRightUp = 4, kMouseMoved = 5,
    kLeftDragged = 6, kOtherDown = 25, kOtherUp = 26,
};

struct MouseEvent {
    int type = kMouseMoved;
    double x = 0, y = 0;
    int button = 0;
    std::optional<std::int64_t> click_state;  // integer field 1
    std::optional<std::int64_t> target_pid;   // integer field 89
};

struct KeyEvent {
    std::uint16_t code = 0;
    bool down = true;
    std::uint64_t flags = 0;
    std::optional<std::u16string> text;       // Unicode string attached to the event
    std::optional<std::int64_t> target_pid;
};

struct ScrollEvent {
    std::int32_t wheel1 = 0;
    std::int32_t wheel2 = 0;
    std::map<int, std::int64_t> fields;       // integer fields set besides the target (99, 123)
    std::optional<std::int64_t> target_pid;
};

// Besides what is declared here, each binding carries out the desktop services
// (services.h) its own way.
class System : public DesktopServices {
public:
    // Which desktop this binding drives, in a word ("macos", "linux", "simulated"): for
    // the debug log and the backend's own name.
    [[nodiscard]] virtual std::string_view desktop_name() const = 0;

    virtual bool is_trusted() = 0;
    // Why elements' places on the screen are unknown here, naming what would tell them;
    // nothing where they are known (see Platform::places_unknown).
    [[nodiscard]] virtual std::optional<std::string> places_unknown() { return std::nullopt; }
    virtual Element system_wide() = 0;
    virtual Element application(std::int32_t pid) = 0;

    // Single read: a value, or a failure code.
    [[nodiscard]] virtual AxResult<Value> copy_attribute(const Element& e, std::string_view attr) = 0;
    // Batched read: values aligned with names (an unreadable one is OtherValue), or nothing.
    [[nodiscard]] virtual std::optional<std::vector<Value>> copy_attributes(const Element& e,
                                                                          const std::vector<std::string>& attrs) = 0;
    [[nodiscard]] virtual AxResult<std::int32_t> pid_of(const Element& e) = 0;
    [[nodiscard]] virtual AxResult<void> set_attribute(const Element& e, std::string_view attr, const Value& v) = 0;
    [[nodiscard]] virtual AxResult<void> perform_action(const Element& e, std::string_view action) = 0;
    // The whole trees below these elements are about to be read: a binding that reads
    // trees ahead may read them all at once rather than one after another. Only a hint;
    // what the reads answer is the same with or without it.
    virtual void prefetch(const std::vector<Element>& /*roots*/) {}
    // A search for elements of `role` below the application `app` is about to run, and
    // to read the elements it finds: a binding may read, until search_ends, only what
    // such a search looks at rather than the whole application. Only a hint: the search
    // finds the same either way. True when the binding took it.
    virtual bool search_begins(const Element& /*app*/, Role /*role*/) { return false; }
    virtual void search_ends() {}
    // A new command starts: what a binding keeps of earlier reads stays only where it
    // knows nothing changed since (see Platform::forget_reads).
    virtual void forget_reads() {}
    // A new command starts in a process that runs several (a batch, a workflow, the tool
    // server): an application that did not answer in time during one command is asked
    // again in the next (it may have been stopped for a moment).
    virtual void next_command() {}
    // Pointer input is about to go to a place on screen: nothing a binding kept from
    // earlier commands answers the reads that find that place, since toolkits do not
    // announce every move (a menu scrolled by its arrow, a popup another program moved).
    virtual void read_afresh() {}
    // The time the application was given, when it did not answer within it during this
    // command: its tree is then its own node alone, and finding nothing in it does not
    // mean that nothing is there.
    [[nodiscard]] virtual std::optional<std::chrono::milliseconds> unanswered(const Element& /*app*/) {
        return std::nullopt;
    }

    // Element identity, so walks can tell an element met again (real trees hold cycles):
    // equal elements have equal hashes. Null equals only null.
    virtual bool same_element(const Element& a, const Element& b) = 0;
    virtual std::size_t element_hash(const Element& e) = 0;

    virtual std::vector<WindowDescription> window_list() = 0;

    // Input. False when the event (or its source) could not be created.
    virtual bool event_source_available() = 0;
    [[nodiscard]] virtual bool post_mouse(const MouseEvent& e) = 0;
    [[nodiscard]] virtual bool post_key(const KeyEvent& e) = 0;
    [[nodiscard]] virtual bool post_scroll(const ScrollEvent& e) = 0;

    // This process's id (names the default screenshot file).
    virtual std::int32_t own_pid() = 0;

    // Pauses between synthesised events.
    virtual void sleep(std::chrono::milliseconds d) = 0;
};

}  // namespace ovrin::sys
