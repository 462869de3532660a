// The simulated desktop's inside, shared by the files that make up FakeSystem: the JSON
// forms of values, the element handle, and Desktop — the desktop file (loaded again when
// another process changed it, written back whole, its lock and its event log) and the
// element model over it. Input and the services act on a Desktop through the free
// functions at the end. Not an interface of its own: only bindings/fake includes it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/system.h"

namespace ovrin::sys::fake {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// ---- values (fake_values.cpp) ----

std::int64_t now_ms();
// An object of exactly the two numeric members `a` and `b`.
bool has_numbers(const json& j, const char* a, const char* b);
// A JSON string as a text read from the desktop: at most kMaxTextBytes of it.
std::string bounded_text(const json& j);
// An attribute's JSON form as a value; null is no value.
AxResult<Value> json_to_value(const json& j);
// Whole numbers are written as integers so the desktop file and the log stay readable.
json number(double v);
std::optional<json> value_to_json(const Value& v);
std::optional<Point> point_of(const json& el, const char* attr);
std::optional<Size> size_of(const json& el);
std::string string_member(const json& j, const char* key);
std::string as_text(const json& j);
bool list_contains(const json& el, const char* key, std::string_view name);
bool is_hidden(const json& el, std::int64_t now);
// Whole numbers as the window server reports them; a number too large to be a pid or a
// window number counts as a value of another kind.
std::optional<std::int64_t> integer(const json& j, const char* key);
std::string utf16_to_utf8(const std::u16string& s);
std::string to_upper_utf8(std::string_view s);
std::string ascii_lower(std::string s);
// A name as it would appear inside an AppleScript string literal, so a message quoting
// it always stays on one line.
std::string script_literal(std::string_view s);

// ---- elements ----

// An element is its application and its place under the application's root: a raw
// index into its parent's "children". Children share their parent instead of copying
// the path, so a deep tree costs one small object per element.
struct FakeElement final : ElementObject {
    bool system_wide = false;
    std::int32_t pid = 0;
    mutable std::shared_ptr<const FakeElement> parent;  // none for the application's root
    std::size_t index = 0;
    // Where the element was last found, while the desktop's generation is unchanged:
    // reading a child then costs one step instead of a walk from the root.
    mutable json* at = nullptr;
    mutable std::uint64_t generation = 0;

    FakeElement() = default;
    FakeElement(const FakeElement&) = delete;
    FakeElement& operator=(const FakeElement&) = delete;
    ~FakeElement() override;

    bool is_root() const { return !parent; }
    // Raw indexes into "children", starting at the app root.
    std::vector<std::size_t> path() const;
};

std::shared_ptr<FakeElement> child_element(std::shared_ptr<const FakeElement> parent, std::size_t index);
Element make_element(std::int32_t pid, const std::vector<std::size_t>& path);

// Selection state kept on an element between processes ("cmd+a" and the following key
// press are usually separate invocations).
inline constexpr const char* kSelectedAll = "selected_all";

// ---- the desktop ----

class Desktop {
public:
    std::mutex mutex;  // one call at a time into the state
    fs::path file;
    json desk = json::object();
    std::optional<std::string> load_error;
    std::optional<Point> pending_down;  // left button pressed and not yet released
    // Changes whenever the desktop may have changed (reloaded, or changed here), which
    // makes every element's remembered place stale.
    std::uint64_t generation = 1;
    bool virtual_sleep = false;
    std::chrono::milliseconds slept{0};

    // ---- the file (fake_desktop_file.cpp) ----

    // Another process may have changed the desktop since we last looked: reload then.
    void refresh();
    // Written whole beside it and renamed over it, so a reader in another process sees
    // either the old or the new desktop, never half of one. False (and the reason in
    // the debug log) when the change could not be written: the caller reports it.
    [[nodiscard]] bool save();
    fs::path events_path() const;
    void log(std::string_view kind, json members);

    // Held around each read-modify-write, so that commands running in parallel on one
    // desktop each see the changes of the ones before. The lock is on a file of its
    // own: the desktop file itself is replaced by every write.
    class FileLock {
    public:
        explicit FileLock(const fs::path& desktop);
        ~FileLock();
        FileLock(const FileLock&) = delete;
        FileLock& operator=(const FileLock&) = delete;

    private:
        int fd_ = -1;
    };

    // ---- the model (fake_model.cpp) ----

    bool trusted() const;
    std::string frontmost() const;
    // Reads never add members to the desktop: a missing list or root reads as empty.
    json& apps();
    json* app_by_pid(std::int32_t pid);
    // The tools take application names in any case.
    json* app_by_name(std::string_view name);
    json* frontmost_app();
    json& root_of(json& app);
    json* resolve(json& app, const std::vector<std::size_t>& path);
    // The element's JSON object, or null when it no longer exists.
    json* locate(const FakeElement& fe);
    // First element of the app, in pre-order, whose AXFocused is true.
    std::optional<std::vector<std::size_t>> focused_path(json& app);
    json* find_by_identifier(json& app, const std::string& id);

    [[nodiscard]] AxResult<Value> read(const std::shared_ptr<const FakeElement>& element, std::string_view attr);
    [[nodiscard]] AxResult<void> set(const FakeElement& fe, std::string_view attr, const Value& v);
    [[nodiscard]] AxResult<void> perform(const FakeElement& fe, std::string_view action);
    // Only one element of an app holds the focus.
    void unfocus_others(json& app, const std::vector<std::size_t>& keep);
    // Runs an element's on_press effects; true when something changed.
    bool press(json& app, const json& el);
    std::vector<WindowDescription> windows();

    // Pre-order walk over an element's subtree. With `visible_only`, elements still
    // hidden (and everything below them) are skipped. `f` returns true to stop. The
    // walk keeps its own stack, so any depth works; it never follows "same_as", so a
    // cycle is not one here. `f` may change members of the element it is given.
    template <class F>
    static bool walk(json& el, std::vector<std::size_t>& path, bool visible_only, std::int64_t now, F&& f);

private:
    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        std::int64_t mtime_ns = 0;
        off_t size = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    static Stamp stamp_of(const fs::path& p, int* error = nullptr);

    bool loaded_ = false;
    bool writable_ = true;
    Stamp stamp_;
    json no_apps_ = json::array();
    json no_root_ = json::object();

    json* entry_target(json& app, json& entry);
    json* child_at(json& app, json& el, std::size_t i);
    json element_members(const json& app, const json& el, bool root);
    std::vector<Element> children_of(json& app, const std::shared_ptr<const FakeElement>& parent, json& el,
                                     bool windows_only);
    AxResult<Value> read_system_wide(std::string_view attr);
};

template <class F>
bool Desktop::walk(json& el, std::vector<std::size_t>& path, bool visible_only, std::int64_t now, F&& f) {
    struct Item {
        json* el;
        std::size_t depth;  // below `el` of the call
        std::size_t index;  // in the parent's "children"
    };
    const std::size_t base = path.size();
    std::vector<Item> stack{{&el, 0, 0}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (item.depth > 0) {
            path.resize(base + item.depth - 1);
            path.push_back(item.index);
        }
        if (f(*item.el, path)) {
            path.resize(base);
            return true;
        }
        auto it = item.el->find("children");
        if (it == item.el->end() || !it->is_array()) continue;
        for (std::size_t i = it->size(); i-- > 0;) {
            json& child = (*it)[i];
            if (!child.is_object() || (visible_only && is_hidden(child, now))) continue;
            stack.push_back({&child, item.depth + 1, i});
        }
    }
    path.resize(base);
    return false;
}

// ---- input on the frontmost application (fake_input.cpp) ----
// Each answers false only when the change it made could not be written.

bool post_mouse(Desktop& d, const MouseEvent& e);
bool post_key(Desktop& d, const KeyEvent& e);
void post_scroll(Desktop& d, const ScrollEvent& e);

// ---- the desktop services, as a Mac's tools would carry them out (fake_services.cpp) ----
// Each logs the tool command lines a Mac would run, then simulates their effect.

[[nodiscard]] ServiceResult<void> activate(Desktop& d, std::string_view app);
[[nodiscard]] ServiceResult<void> quit(Desktop& d, std::string_view app);
[[nodiscard]] ServiceResult<std::string> frontmost(Desktop& d);
[[nodiscard]] ServiceResult<void> open(Desktop& d, std::string_view app);
[[nodiscard]] ServiceResult<void> capture(Desktop& d, const std::string& path, std::optional<std::uint32_t> window);
[[nodiscard]] ServiceResult<void> set_clipboard(Desktop& d, std::string_view text);
[[nodiscard]] ServiceResult<std::string> clipboard(Desktop& d);
[[nodiscard]] ServiceResult<std::vector<ProcessInfo>> processes(Desktop& d);

}  // namespace ovrin::sys::fake
