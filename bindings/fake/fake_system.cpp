#include "fake/fake_system.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <expected>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "native/apps.h"
#include "native/input.h"
#include "posix/files.h"
#include "posix/state.h"

namespace ovrin::sys {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::uint64_t kCommandFlag = 0x100000;
constexpr std::uint64_t kControlFlag = 0x40000;
constexpr std::uint16_t kKeyA = 0;
constexpr std::uint16_t kKeyDelete = 51;
// Selection state kept on an element between processes ("cmd+a" and the following
// key press are usually separate invocations).
constexpr const char* kSelectedAll = "selected_all";

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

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
    // Ancestors this element alone keeps alive are released one after another: left to
    // their own destructors, each would release the next, as deep as the element.
    ~FakeElement() override {
        std::shared_ptr<const FakeElement> up = std::move(parent);
        while (up && up.use_count() == 1) up = std::shared_ptr<const FakeElement>(std::move(up->parent));
    }

    bool is_root() const { return !parent; }
    // Raw indexes into "children", starting at the app root.
    std::vector<std::size_t> path() const {
        std::vector<std::size_t> out;
        for (const FakeElement* e = this; e->parent; e = e->parent.get()) out.push_back(e->index);
        std::reverse(out.begin(), out.end());
        return out;
    }
};

const FakeElement* as_fake(const Element& e) { return dynamic_cast<const FakeElement*>(e.get()); }

std::shared_ptr<FakeElement> child_element(std::shared_ptr<const FakeElement> parent, std::size_t index) {
    auto e = std::make_shared<FakeElement>();
    e->pid = parent->pid;
    e->index = index;
    e->parent = std::move(parent);
    return e;
}

Element make_element(std::int32_t pid, const std::vector<std::size_t>& path) {
    auto e = std::make_shared<FakeElement>();
    e->pid = pid;
    for (std::size_t i : path) e = child_element(std::move(e), i);
    return e;
}

// ---- JSON forms of values ----

bool has_numbers(const json& j, const char* a, const char* b) {
    if (!j.is_object() || j.size() != 2) return false;
    auto ia = j.find(a), ib = j.find(b);
    return ia != j.end() && ib != j.end() && ia->is_number() && ib->is_number();
}

// A JSON string as a text read from the desktop: at most kMaxTextBytes of it.
std::string bounded_text(const json& j) { return std::string(utf8_prefix(j.get_ref<const std::string&>(), kMaxTextBytes)); }

int json_to_value(const json& j, Value& out) {
    if (j.is_null()) return kAxNoValue;
    if (j.is_string())
        out = bounded_text(j);
    else if (j.is_boolean())
        out = j.get<bool>();
    else if (j.is_number())
        out = j.get<double>();
    else if (has_numbers(j, "x", "y"))
        out = Point{j["x"].get<double>(), j["y"].get<double>()};
    else if (has_numbers(j, "width", "height"))
        out = Size{j["width"].get<double>(), j["height"].get<double>()};
    else
        out = OtherValue{};
    return kAxSuccess;
}

// Whole numbers are written as integers so the desktop file and the log stay readable.
json number(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
    return v;
}

std::optional<json> value_to_json(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return json(*s);
    if (auto* b = std::get_if<bool>(&v)) return json(*b);
    if (auto* d = std::get_if<double>(&v)) return number(*d);
    if (auto* p = std::get_if<Point>(&v)) return json{{"x", number(p->x)}, {"y", number(p->y)}};
    if (auto* z = std::get_if<Size>(&v)) return json{{"width", number(z->width)}, {"height", number(z->height)}};
    return std::nullopt;
}

std::optional<Point> point_of(const json& el, const char* attr) {
    auto it = el.find(attr);
    if (it == el.end() || !has_numbers(*it, "x", "y")) return std::nullopt;
    return Point{(*it)["x"].get<double>(), (*it)["y"].get<double>()};
}

std::optional<Size> size_of(const json& el) {
    auto it = el.find("AXSize");
    if (it == el.end() || !has_numbers(*it, "width", "height")) return std::nullopt;
    return Size{(*it)["width"].get<double>(), (*it)["height"].get<double>()};
}

std::string string_member(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string as_text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

bool list_contains(const json& el, const char* key, std::string_view name) {
    auto it = el.find(key);
    if (it == el.end() || !it->is_array()) return false;
    return std::any_of(it->begin(), it->end(), [&](const json& a) { return a.is_string() && a.get<std::string>() == name; });
}

bool is_hidden(const json& el, std::int64_t now) {
    auto it = el.find("hidden_until_ms");
    return it != el.end() && it->is_number() && static_cast<double>(now) < it->get<double>();
}

// ---- text ----

std::string utf16_to_utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        out += encode_utf8(c);
    }
    return out;
}

std::string to_upper_utf8(std::string_view s) {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    }();
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(s, i);
        if (c == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD")
            out.append(s.substr(start, i - start));  // malformed bytes stay as written
        else if (loc)
            out += encode_utf8(static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)));
        else
            out += encode_utf8(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return out;
}

// Drops the last character (not the last byte) of UTF-8 text.
std::string ascii_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A name as it would appear inside an AppleScript string literal, so a message quoting
// it always stays on one line.
std::string script_literal(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// ---- PNG ----

std::uint32_t crc32(const std::string& data, std::size_t from) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < data.size(); ++i)
        c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out += type;
    out += data;
    put_be32(out, crc32(out, start));
}

}  // namespace

std::string fake_screenshot_png(std::uint32_t width, std::uint32_t height) {
    width = std::clamp<std::uint32_t>(width, 1, 2000);
    height = std::clamp<std::uint32_t>(height, 1, 2000);
    std::string raw;
    raw.reserve((width * 3 + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // filter: none
        for (std::uint32_t x = 0; x < width; ++x) {
            raw += static_cast<char>(40 + 160 * x / width);
            raw += static_cast<char>(60 + 120 * y / height);
            raw += static_cast<char>(200);
        }
    }
    // zlib stream of stored (uncompressed) deflate blocks.
    std::string z = "\x78\x01";
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", "");
    return png;
}

struct FakeSystem::State {
    std::mutex mutex;  // one call at a time into the state
    fs::path file;
    json desk = json::object();
    bool loaded = false;
    bool writable = true;
    std::optional<std::string> load_error;
    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        std::int64_t mtime_ns = 0;
        off_t size = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    } stamp;
    std::optional<Point> pending_down;  // left button pressed and not yet released
    // Changes whenever the desktop may have changed (reloaded, or changed here), which
    // makes every element's remembered place stale.
    std::uint64_t generation = 1;
    bool virtual_sleep = false;
    std::chrono::milliseconds slept{0};

    // ---- the file ----

    static Stamp stamp_of(const fs::path& p, int* error = nullptr) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) {
            if (error) *error = errno;
            return {};
        }
        return {true, st.st_dev, st.st_ino,
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_size};
    }

    // The whole file, or the errno of the failing call.
    static std::expected<std::string, int> read_whole(const fs::path& p) {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::close(fd);
                return std::unexpected(err);
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return out;
    }

    // Another process may have changed the desktop since we last looked: reload then.
    void refresh() {
        int stat_error = 0;
        Stamp now = stamp_of(file, &stat_error);
        if (loaded && now == stamp) return;
        loaded = true;
        stamp = now;
        ++generation;
        desk = json::object();
        writable = true;
        load_error.reset();
        const std::string named = "desktop file " + file.string();
        if (!now.exists) {
            // Still an empty desktop that the first change creates, but a command has
            // nothing to act on: the composition reports it.
            load_error = named + ": " + std::strerror(stat_error);
            return;
        }
        auto text = read_whole(file);
        if (!text) {
            load_error = named + ": " + std::strerror(text.error());
        } else {
            try {
                json j = json::parse(*text);
                if (j.is_object()) {
                    desk = std::move(j);
                    return;
                }
                load_error = named + " is not a JSON object";
            } catch (const json::exception& e) {
                load_error = named + ": " + e.what();
            }
        }
        // Never overwrite a file we could not understand: the user would lose it.
        writable = false;
        spdlog::debug("simulated desktop is empty: {}", *load_error);
    }

    // Written whole beside it and renamed over it, so a reader in another process sees
    // either the old or the new desktop, never half of one. False (and the reason in the
    // debug log) when the change could not be written: the caller reports it.
    [[nodiscard]] bool save() {
        ++generation;
        if (!writable) return true;
        // Text that is not valid UTF-8 (typed or set by a caller) is stored with
        // replacement characters rather than making the desktop unwritable. Indented for
        // people to read, unless the file is so deep that indentation alone would grow
        // with the square of its depth.
        const int indent = depth_of(desk) <= kIndentedDepth ? 2 : -1;
        std::string bytes;
        try {
            bytes = dump_json(desk, indent, true) + "\n";
        } catch (const std::exception& e) {
            spdlog::debug("simulated desktop not written: {}", e.what());
            loaded = false;
            return false;
        }
        auto written = posix::write_file_replacing(file, bytes, posix::FileMode::like_existing);
        if (!written) {
            spdlog::debug("simulated desktop not written to {}: {}", file.string(), written.error().message());
            // What is kept in memory is what the file says: the next read reloads it.
            loaded = false;
            return false;
        }
        stamp = stamp_of(file);
        return true;
    }

    // Deeper files are written without indentation.
    static constexpr std::size_t kIndentedDepth = 64;

    // How deeply the value nests, counted without recursion.
    static std::size_t depth_of(const json& root) {
        std::size_t deepest = 0;
        std::vector<std::pair<const json*, std::size_t>> stack{{&root, 0}};
        while (!stack.empty()) {
            auto [j, d] = stack.back();
            stack.pop_back();
            deepest = std::max(deepest, d);
            if (deepest > kIndentedDepth) return deepest;
            if (j->is_structured())
                for (const json& c : *j) stack.emplace_back(&c, d + 1);
        }
        return deepest;
    }

    // Held around each read-modify-write, so that commands running in parallel on one
    // desktop each see the changes of the ones before. The lock is on a file of its own:
    // the desktop file itself is replaced by every write.
    class FileLock {
    public:
        explicit FileLock(const fs::path& desktop) {
            fs::path lock = desktop;
            lock.replace_filename("." + desktop.filename().string() + ".lock");
            fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd_ < 0) {
                // A read-only folder: nothing can be written there anyway.
                spdlog::debug("no lock for the simulated desktop: {}", std::strerror(errno));
                return;
            }
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        ~FileLock() {
            if (fd_ >= 0) ::close(fd_);
        }
        FileLock(const FileLock&) = delete;
        FileLock& operator=(const FileLock&) = delete;

    private:
        int fd_ = -1;
    };

    fs::path events_path() const {
        auto it = desk.find("events");
        if (it != desk.end() && it->is_string() && !it->get<std::string>().empty()) {
            fs::path p = it->get<std::string>();
            return p.is_absolute() ? p : file.parent_path() / p;
        }
        fs::path p = file;
        p += ".events.jsonl";
        return p;
    }

    void log(std::string_view kind, json members) {
        json line = {{"t", now_ms()}, {"kind", kind}};
        for (auto& [k, v] : members.items()) line[k] = std::move(v);
        const std::string text = as_text(line) + "\n";
        int fd = ::open(events_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One write per line: O_APPEND keeps lines of concurrent writers whole.
        [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
        ::close(fd);
    }

    // ---- the desktop ----

    bool trusted() const {
        auto it = desk.find("trusted");
        return it == desk.end() || !it->is_boolean() || it->get<bool>();
    }

    std::string frontmost() const { return string_member(desk, "frontmost"); }

    // Reads never add members to the desktop: a missing list or root reads as empty.
    json no_apps = json::array();
    json& apps() {
        auto it = desk.find("apps");
        if (it != desk.end() && it->is_array()) return *it;
        no_apps = json::array();
        return no_apps;
    }

    // Whole numbers as the window server reports them; a number too large to be a pid or
    // a window number counts as a value of another kind.
    static std::optional<std::int64_t> integer(const json& j, const char* key) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number()) return std::nullopt;
        const double d = it->get<double>();
        if (!(std::fabs(d) < 1e15)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }

    json* app_by_pid(std::int32_t pid) {
        for (auto& app : apps())
            if (app.is_object() && integer(app, "pid") == pid) return &app;
        return nullptr;
    }

    json* app_by_name(std::string_view name) {
        for (auto& app : apps())
            if (app.is_object() && string_member(app, "name") == name) return &app;
        // The tools take application names in any case.
        const std::string lower = ascii_lower(std::string(name));
        for (auto& app : apps())
            if (app.is_object() && ascii_lower(string_member(app, "name")) == lower) return &app;
        return nullptr;
    }

    json* frontmost_app() {
        const std::string name = frontmost();
        if (name.empty()) return nullptr;
        for (auto& app : apps())
            if (app.is_object() && string_member(app, "name") == name) return &app;
        return nullptr;
    }

    json no_root = json::object();
    json& root_of(json& app) {
        auto it = app.find("root");
        if (it != app.end() && it->is_object()) return *it;
        no_root = json::object();
        return no_root;
    }

    // The element a "children" entry stands for: the entry itself, or for a "same_as"
    // entry the element of the app with that identifier.
    json* entry_target(json& app, json& entry) {
        if (!entry.is_object()) return nullptr;
        auto same = entry.find("same_as");
        if (same == entry.end()) return &entry;
        if (!same->is_string()) return nullptr;
        return find_by_identifier(app, same->get<std::string>());
    }

    json* child_at(json& app, json& el, std::size_t i) {
        auto it = el.find("children");
        if (it == el.end() || !it->is_array() || i >= it->size()) return nullptr;
        return entry_target(app, (*it)[i]);
    }

    json* resolve(json& app, const std::vector<std::size_t>& path) {
        json* el = &root_of(app);
        for (std::size_t i : path)
            if (!(el = child_at(app, *el, i))) return nullptr;
        return el;
    }

    // The element's JSON object, or null when it no longer exists. Steps only over the
    // ancestors not yet found in this generation of the desktop.
    json* locate(const FakeElement& fe) {
        if (fe.generation == generation) return fe.at;
        std::vector<const FakeElement*> unknown;
        const FakeElement* known = &fe;
        for (; known && known->generation != generation; known = known->parent.get()) unknown.push_back(known);
        json* app = app_by_pid(fe.pid);
        json* at = known ? known->at : nullptr;
        for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
            const FakeElement* e = *it;
            if (!app)
                at = nullptr;
            else if (e->is_root())
                at = &root_of(*app);
            else if (at)
                at = child_at(*app, *at, e->index);
            e->at = at;
            e->generation = generation;
        }
        return fe.at;
    }

    // Pre-order walk over an element's subtree. With `visible_only`, elements still
    // hidden (and everything below them) are skipped. `f` returns true to stop.
    // The walk keeps its own stack, so any depth works; it never follows "same_as", so
    // a cycle is not one here. `f` may change members of the element it is given.
    template <class F>
    static bool walk(json& el, std::vector<std::size_t>& path, bool visible_only, std::int64_t now, F&& f) {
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

    // First element of the app, in pre-order, whose AXFocused is true.
    std::optional<std::vector<std::size_t>> focused_path(json& app) {
        std::vector<std::size_t> path, found;
        bool any = walk(root_of(app), path, true, now_ms(), [&](json& el, const std::vector<std::size_t>& p) {
            auto it = el.find("AXFocused");
            if (it == el.end() || !it->is_boolean() || !it->get<bool>()) return false;
            found = p;
            return true;
        });
        return any ? std::optional(found) : std::nullopt;
    }

    json* find_by_identifier(json& app, const std::string& id) {
        json* hit = nullptr;
        std::vector<std::size_t> path;
        walk(root_of(app), path, false, 0, [&](json& el, const std::vector<std::size_t>&) {
            if (string_member(el, "AXIdentifier") != id) return false;
            hit = &el;
            return true;
        });
        return hit;
    }

    static std::string label(const json& el) {
        for (const char* a : {"AXIdentifier", "AXTitle", "AXDescription", "AXRole"}) {
            std::string s = string_member(el, a);
            if (!s.empty()) return s;
        }
        return {};
    }

    json element_members(const json& app, const json& el, bool root) {
        json m = json::object();
        if (auto pid = integer(app, "pid")) m["pid"] = *pid;
        std::string l = label(el);
        if (l.empty() && root) l = string_member(app, "name");
        if (!l.empty()) m["element"] = l;
        return m;
    }

    // ---- reads ----

    std::vector<Element> children_of(json& app, const std::shared_ptr<const FakeElement>& parent, json& el,
                                      bool windows_only) {
        std::vector<Element> out;
        auto it = el.find("children");
        if (it == el.end() || !it->is_array()) return out;
        const auto now = now_ms();
        for (std::size_t i = 0; i < it->size(); ++i) {
            json* c = entry_target(app, (*it)[i]);
            if (!c || is_hidden(*c, now)) continue;
            if (windows_only && string_member(*c, "AXRole") != "AXWindow") continue;
            auto child = child_element(parent, i);
            child->at = c;
            child->generation = generation;
            out.push_back(std::move(child));
        }
        return out;
    }

    int read_system_wide(std::string_view attr, Value& out) {
        if (attr == "AXRole") {
            out = std::string("AXSystemWide");
            return kAxSuccess;
        }
        if (attr == "AXFocusedUIElement" || attr == "AXFocusedApplication") {
            json* app = frontmost_app();
            auto pid = app ? integer(*app, "pid") : std::nullopt;
            if (!pid) return kAxNoValue;
            // An element-valued attribute is a list holding that one element.
            if (attr == "AXFocusedApplication") {
                out = std::vector<Element>{make_element(static_cast<std::int32_t>(*pid), {})};
                return kAxSuccess;
            }
            auto path = focused_path(*app);
            if (!path) return kAxNoValue;
            out = std::vector<Element>{make_element(static_cast<std::int32_t>(*pid), *path)};
            return kAxSuccess;
        }
        return kAxAttributeUnsupported;
    }

    int read(const std::shared_ptr<const FakeElement>& element, std::string_view attr, Value& out) {
        const FakeElement& fe = *element;
        if (!trusted()) return kAxApiDisabled;
        if (fe.system_wide) return read_system_wide(attr, out);
        json* app = app_by_pid(fe.pid);
        if (!app) return kAxCannotComplete;
        json* el = locate(fe);
        if (!el) return kAxInvalidElement;
        const bool root = fe.is_root();
        const std::string key(attr);
        if (root) {
            if (attr == "AXFrontmost") {
                out = !frontmost().empty() && string_member(*app, "name") == frontmost();
                return kAxSuccess;
            }
            if (attr == "AXWindows") {
                out = children_of(*app, element, *el, true);
                return kAxSuccess;
            }
            if (attr == "AXFocusedUIElement") {
                auto path = focused_path(*app);
                if (!path) return kAxNoValue;
                out = std::vector<Element>{make_element(fe.pid, *path)};
                return kAxSuccess;
            }
        }
        if (attr == "AXChildren" && !el->contains(key)) {
            out = children_of(*app, element, *el, false);
            return kAxSuccess;
        }
        if (attr.starts_with("AX")) {
            auto it = el->find(key);
            if (it != el->end()) return json_to_value(*it, out);
        }
        if (root && attr == "AXRole") {
            out = std::string("AXApplication");
            return kAxSuccess;
        }
        if (root && attr == "AXTitle" && app->contains("name")) return json_to_value((*app)["name"], out);
        return kAxAttributeUnsupported;
    }

    // ---- changes ----
    // Adding or removing a member of an object may move its other members, so after a
    // change elements are found again by their path rather than kept by pointer.

    // Only one element of an app holds the focus.
    void unfocus_others(json& app, const std::vector<std::size_t>& keep) {
        std::vector<std::size_t> path;
        walk(root_of(app), path, false, 0, [&](json& el, const std::vector<std::size_t>& p) {
            auto it = el.find("AXFocused");
            // Paths are compared only for focused elements: comparing every one would
            // cost the depth of the tree per element.
            if (it != el.end() && it->is_boolean() && it->get<bool>() && p != keep) {
                *it = false;
                el.erase(kSelectedAll);
            }
            return false;
        });
    }

    // A moved window carries its contents along, so hit-testing keeps working.
    static void shift_descendants(json& el, double dx, double dy) {
        std::vector<std::size_t> path;
        walk(el, path, false, 0, [&](json& c, const std::vector<std::size_t>& p) {
            if (p.empty()) return false;  // the element itself moves by its caller
            if (auto at = point_of(c, "AXPosition"))
                c["AXPosition"] = json{{"x", number(at->x + dx)}, {"y", number(at->y + dy)}};
            return false;
        });
    }

    int set(const FakeElement& fe, std::string_view attr, const Value& v) {
        if (!trusted()) return kAxApiDisabled;
        if (fe.system_wide) return kAxAttributeUnsupported;
        json* app = app_by_pid(fe.pid);
        if (!app) return kAxCannotComplete;
        const std::vector<std::size_t> at = fe.path();
        json* el = resolve(*app, at);
        if (!el) return kAxInvalidElement;
        if (!list_contains(*el, "settable", attr)) return kAxAttributeUnsupported;
        auto j = value_to_json(v);
        if (!j) return kAxIllegalArgument;
        const bool kind_ok = attr == "AXValue"      ? j->is_string()
                             : attr == "AXFocused"  ? j->is_boolean()
                             : attr == "AXPosition" ? std::holds_alternative<Point>(v)
                             : attr == "AXSize"     ? std::holds_alternative<Size>(v)
                                                    : true;
        if (!kind_ok) return kAxIllegalArgument;

        const std::string key(attr);
        json members = {{"attr", key}, {"value", *j}};
        members.update(element_members(*app, *el, fe.is_root()));
        if (attr == "AXValue") {
            const std::string policy = string_member(*el, "value_policy");
            if (policy == "upper")
                (*el)[key] = to_upper_utf8(j->get<std::string>());
            else if (policy != "ignore")
                (*el)[key] = *j;
            el->erase(kSelectedAll);
        } else if (attr == "AXFocused") {
            if (j->get<bool>()) unfocus_others(*app, at);
            el = resolve(*app, at);
            (*el)[key] = *j;
            if (!j->get<bool>()) el->erase(kSelectedAll);
        } else if ((attr == "AXPosition" || attr == "AXSize") && string_member(*el, "value_policy") == "ignore") {
            // A window manager that says yes and leaves the window as it was.
        } else if (attr == "AXPosition") {
            const Point to = std::get<Point>(v);
            if (auto from = point_of(*el, "AXPosition")) shift_descendants(*el, to.x - from->x, to.y - from->y);
            (*el)[key] = *j;
        } else {
            (*el)[key] = *j;
        }
        if (!save()) return kAxCannotComplete;
        log("ax_set", std::move(members));
        return kAxSuccess;
    }

    // Runs an element's on_press effects; true when something changed.
    bool press(json& app, const json& el) {
        auto it = el.find("on_press");
        if (it == el.end() || !it->is_array()) return false;
        const json effects = *it;  // the effects may move `el` by growing its ancestors
        bool changed = false;
        for (const auto& effect : effects) {
            if (!effect.is_object()) continue;
            for (std::string_view op : {"set", "append"}) {
                auto e = effect.find(op);
                if (e == effect.end() || !e->is_object()) continue;
                const std::string id = string_member(*e, "id"), attr = string_member(*e, "attr");
                auto v = e->find("value");
                if (id.empty() || attr.empty() || v == e->end()) continue;
                json* target = find_by_identifier(app, id);
                if (!target) continue;
                if (op == "set") {
                    (*target)[attr] = *v;
                } else {
                    json& cur = (*target)[attr];
                    std::string text = cur.is_string() ? cur.get<std::string>() : cur.is_null() ? "" : as_text(cur);
                    cur = text + (v->is_string() ? v->get<std::string>() : as_text(*v));
                }
                changed = true;
            }
        }
        return changed;
    }

    int perform(const FakeElement& fe, std::string_view action) {
        if (!trusted()) return kAxApiDisabled;
        if (fe.system_wide) return kAxActionUnsupported;
        json* app = app_by_pid(fe.pid);
        if (!app) return kAxCannotComplete;
        json* el = resolve(*app, fe.path());
        if (!el) return kAxInvalidElement;
        if (!list_contains(*el, "actions", action)) return kAxActionUnsupported;
        json members = {{"action", std::string(action)}};
        members.update(element_members(*app, *el, fe.is_root()));
        log("ax_action", std::move(members));
        if (action == "AXPress" && press(*app, *el) && !save()) return kAxCannotComplete;
        return kAxSuccess;
    }

    // ---- input, on the frontmost application ----

    // Input events answer false only when the change they made could not be written.
    bool mouse(const MouseEvent& e) {
        json m = {{"type", e.type}, {"x", number(e.x)}, {"y", number(e.y)}, {"button", e.button}};
        if (e.click_state) m["click_state"] = *e.click_state;
        if (e.target_pid) m["target_pid"] = *e.target_pid;
        log("mouse", std::move(m));
        if (e.type == kLeftDown) {
            pending_down = Point{e.x, e.y};
        } else if (e.type == kLeftUp) {
            auto down = pending_down;
            pending_down.reset();
            // A release far from the press is the end of a drag, not a click.
            if (down && std::fabs(down->x - e.x) <= 2 && std::fabs(down->y - e.y) <= 2) return click(e.x, e.y);
        }
        return true;
    }

    bool click(double x, double y) {
        json* app = frontmost_app();
        if (!app) return true;
        std::vector<std::size_t> path;
        // The deepest element whose frame holds the point; among equals the later one,
        // which is drawn on top. Its path is copied once it is known, not at every
        // deeper candidate (in a deep tree that would grow with the square of the depth).
        const json* hit_el = nullptr;
        std::size_t hit_depth = 0;
        const auto now = now_ms();
        walk(root_of(*app), path, true, now, [&](json& el, const std::vector<std::size_t>& p) {
            auto pos = point_of(el, "AXPosition");
            auto size = size_of(el);
            if (pos && size && x >= pos->x && x < pos->x + size->width && y >= pos->y &&
                y < pos->y + size->height && (!hit_el || p.size() >= hit_depth)) {
                hit_el = &el;
                hit_depth = p.size();
            }
            return false;
        });
        if (!hit_el) return true;
        std::optional<std::vector<std::size_t>> hit;
        walk(root_of(*app), path, true, now, [&](json& el, const std::vector<std::size_t>& p) {
            if (&el != hit_el) return false;
            hit = p;
            return true;
        });
        if (!hit) return true;
        bool changed = false;
        if (list_contains(*resolve(*app, *hit), "settable", "AXFocused")) {
            unfocus_others(*app, *hit);
            json* el = resolve(*app, *hit);
            (*el)["AXFocused"] = true;
            el->erase(kSelectedAll);  // clicking into text places the caret
            changed = true;
        }
        changed |= press(*app, *resolve(*app, *hit));
        return !changed || save();
    }

    bool key(const KeyEvent& e) {
        json m = {{"code", e.code}, {"down", e.down}, {"flags", e.flags}};
        if (e.text) m["text"] = utf16_to_utf8(*e.text);
        if (e.target_pid) m["target_pid"] = *e.target_pid;
        log("key", std::move(m));
        if (!e.down) return true;
        json* app = frontmost_app();
        if (!app) return true;
        auto path = focused_path(*app);
        if (!path) return true;
        json& el = *resolve(*app, *path);
        auto sel = el.find(kSelectedAll);
        const bool selected = sel != el.end() && sel->is_boolean() && sel->get<bool>();
        auto val = el.find("AXValue");
        std::string value = val != el.end() && val->is_string() ? val->get<std::string>() : std::string();

        if (e.code == kKeyA && (e.flags & kCommandFlag)) {
            el[kSelectedAll] = true;
            return save();
        }
        if (e.code == kKeyDelete) {
            if (!selected && value.empty()) return true;
            if (selected)
                value.clear();
            else
                pop_character(value);
            el["AXValue"] = value;
            el.erase(kSelectedAll);
            return save();
        }
        const bool caret_move = e.code == 115 || e.code == 119 || (e.code >= 123 && e.code <= 126);
        if (caret_move) {
            if (selected) {
                el.erase(kSelectedAll);
                return save();
            }
            return true;
        }
        if (e.text && !e.text->empty() && !(e.flags & (kCommandFlag | kControlFlag))) {
            const std::string text = utf16_to_utf8(*e.text);
            el["AXValue"] = selected ? text : value + text;
            el.erase(kSelectedAll);
            return save();
        }
        return true;
    }

    void scroll(const ScrollEvent& e) {
        json m = {{"wheel1", e.wheel1}, {"wheel2", e.wheel2}};
        if (!e.fields.empty()) {
            json fields = json::object();
            for (auto [k, v] : e.fields) fields[std::to_string(k)] = v;
            m["fields"] = std::move(fields);
        }
        if (e.target_pid) m["target_pid"] = *e.target_pid;
        log("scroll", std::move(m));
    }

    // ---- the window list ----

    std::vector<WindowDescription> windows() {
        std::vector<WindowDescription> out;
        auto given = desk.find("window_list");
        if (given != desk.end()) {
            if (!given->is_array()) return out;
            for (const auto& w : *given) {
                WindowDescription d;
                if (w.is_object()) {
                    d.pid = integer(w, "pid");
                    if (auto o = w.find("owner"); o != w.end() && o->is_string()) d.owner = bounded_text(*o);
                    if (auto o = w.find("other_names"); o != w.end() && o->is_array())
                        for (const auto& other : *o)
                            if (other.is_string()) d.other_names.push_back(bounded_text(other));
                    d.number = integer(w, "number");
                    if (auto v = w.find("width"); v != w.end() && v->is_number()) d.width = v->get<double>();
                    if (auto v = w.find("height"); v != w.end() && v->is_number()) d.height = v->get<double>();
                }
                out.push_back(std::move(d));
            }
            return out;
        }
        const auto now = now_ms();
        for (auto& app : apps()) {
            if (!app.is_object()) continue;
            WindowDescription d;
            d.pid = integer(app, "pid");
            if (auto n = app.find("name"); n != app.end() && n->is_string()) d.owner = bounded_text(*n);
            if (d.pid) d.number = *d.pid * 10;
            if (auto kids = root_of(app).find("children"); kids != root_of(app).end() && kids->is_array()) {
                for (const auto& c : *kids) {
                    if (!c.is_object() || is_hidden(c, now) || string_member(c, "AXRole") != "AXWindow") continue;
                    if (auto s = size_of(c)) {
                        d.width = s->width;
                        d.height = s->height;
                    }
                    break;
                }
            }
            out.push_back(std::move(d));
        }
        return out;
    }

    // ---- tools ----

    static ToolRun done(int status, std::string out = {}, std::string err = {}) {
        ToolRun r;
        r.started = true;
        r.exit_status = status;
        r.out = std::move(out);
        r.err = std::move(err);
        return r;
    }

    std::optional<std::pair<std::string, json>> installed(const std::string& name) {
        auto it = desk.find("installed");
        if (it == desk.end() || !it->is_object()) return std::nullopt;
        if (auto e = it->find(name); e != it->end() && e->is_object()) return std::pair{name, *e};
        const std::string lower = ascii_lower(name);
        for (auto& [k, v] : it->items())
            if (v.is_object() && ascii_lower(k) == lower) return std::pair{k, v};
        return std::nullopt;
    }

    std::int64_t unused_pid() {
        std::int64_t top = 1000;
        for (auto& app : apps())
            if (app.is_object()) top = std::max(top, integer(app, "pid").value_or(0));
        return top + 1;
    }

    void launch(const std::string& name, const json& entry) {
        const std::int64_t pid = integer(entry, "pid").value_or(unused_pid());
        json root = entry.contains("root") && entry["root"].is_object() ? entry["root"] : json::object();
        if (auto wl = desk.find("window_list"); wl != desk.end() && wl->is_array()) {
            std::int64_t n = 0;
            if (auto kids = root.find("children"); kids != root.end() && kids->is_array()) {
                for (const auto& c : *kids) {
                    if (!c.is_object() || string_member(c, "AXRole") != "AXWindow") continue;
                    json w = {{"pid", pid}, {"owner", name}, {"number", pid * 10 + n++}};
                    if (auto s = size_of(c)) {
                        w["width"] = number(s->width);
                        w["height"] = number(s->height);
                    }
                    wl->push_back(std::move(w));
                }
            }
            if (n == 0) wl->push_back(json{{"pid", pid}, {"owner", name}, {"number", pid * 10}});
        }
        if (auto a = desk.find("apps"); a == desk.end() || !a->is_array()) desk["apps"] = json::array();
        desk["apps"].push_back(json{{"name", name}, {"pid", pid}, {"root", std::move(root)}});
        desk["frontmost"] = name;
    }

    void quit(const std::string& name, std::optional<std::int64_t> pid) {
        auto& list = desk["apps"];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->is_object() && string_member(*it, "name") == name && integer(*it, "pid") == pid) {
                list.erase(it);
                break;
            }
        }
        if (auto wl = desk.find("window_list"); pid && wl != desk.end() && wl->is_array()) {
            json kept = json::array();
            for (auto& w : *wl)
                if (!w.is_object() || integer(w, "pid") != pid) kept.push_back(std::move(w));
            *wl = std::move(kept);
        }
        if (frontmost() != name) return;
        // The next application with a window comes to the front, as it would.
        for (auto& app : list) {
            if (!app.is_object()) continue;
            const json& root = root_of(app);
            auto kids = root.find("children");
            if (kids == root.end() || !kids->is_array()) continue;
            for (const auto& c : *kids) {
                if (c.is_object() && string_member(c, "AXRole") == "AXWindow") {
                    desk["frontmost"] = string_member(app, "name");
                    return;
                }
            }
        }
        desk.erase("frontmost");
    }

    ToolRun osascript(const std::vector<std::string>& argv) {
        if (argv.size() != 3 || argv[1] != "-e") return done(1, {}, "osascript: expected -e and one script\n");
        if (argv[2] == apps::kFrontmostScript) return done(0, frontmost().empty() ? "" : frontmost() + "\n");
        auto tell = apps::parse_tell(argv[2]);
        if (!tell || (tell->verb != "activate" && tell->verb != "quit"))
            return done(1, {}, "execution error: the simulated desktop does not understand this script. (-2741)\n");
        const auto& [name, verb] = *tell;
        if (json* app = app_by_name(name)) {
            const std::string canonical = string_member(*app, "name");
            if (verb == "activate")
                desk["frontmost"] = canonical;
            else
                quit(canonical, integer(*app, "pid"));
            return saved();
        }
        if (auto inst = installed(name)) {
            // Activating an application that is not running launches it; quitting it is a no-op.
            if (verb == "activate") {
                launch(inst->first, inst->second);
                return saved();
            }
            return done(0);
        }
        return done(1, {}, "execution error: Can't get application " + script_literal(name) + ". (-1728)\n");
    }

    ToolRun open_app(const std::vector<std::string>& argv) {
        if (argv.size() < 3 || argv[1] != "-a") return done(1, {}, "open: expected -a and an application name\n");
        const std::string& name = argv[2];
        if (json* app = app_by_name(name)) {
            desk["frontmost"] = string_member(*app, "name");
            return saved();
        }
        if (auto inst = installed(name)) {
            launch(inst->first, inst->second);
            return saved();
        }
        const std::string shown = script_literal(name);
        return done(1, {}, "Unable to find application named '" + shown.substr(1, shown.size() - 2) + "'\n");
    }

    ToolRun screencapture(const std::vector<std::string>& argv) {
        std::optional<std::int64_t> window;
        std::string path;
        for (std::size_t i = 1; i < argv.size(); ++i) {
            if (argv[i] == "-l" && i + 1 < argv.size()) {
                try {
                    window = std::stoll(argv[++i]);
                } catch (...) {
                    return done(1, {}, "screencapture: invalid window number\n");
                }
            } else if (argv[i].size() > 1 && argv[i][0] == '-') {
                continue;
            } else {
                path = argv[i];
            }
        }
        if (path.empty()) return done(1, {}, "screencapture: no file given\n");
        double width = 1440, height = 900;
        if (window) {
            const auto list = windows();
            auto w = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.number == window; });
            if (w == list.end()) return done(1, {}, "screencapture: could not create image from window\n");
            width = w->width.value_or(width);
            height = w->height.value_or(height);
        }
        // A tenth of the captured size keeps test files small and still proportionate.
        const std::string png = fake_screenshot_png(static_cast<std::uint32_t>(std::max(1.0, width / 10)),
                                                    static_cast<std::uint32_t>(std::max(1.0, height / 10)));
        // Written into the file in place, so a file the caller made for it keeps its mode.
        if (!write_in_place(path, png))
            return done(1, {}, "screencapture: cannot write file to intended destination, " + path + "\n");
        return done(0);
    }

    static bool write_in_place(const std::string& path, std::string_view bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) return false;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        return ::close(fd) == 0 && at == bytes.size();
    }

    // One entry of "processes": a command line (this user's, pid 0), or an object with
    // its own "pid", "uid" and "line", to stand for other users' processes.
    struct Process {
        std::int64_t pid = 0;
        std::int64_t uid = 0;
        std::string line;
    };

    std::vector<Process> processes() const {
        std::vector<Process> out;
        auto it = desk.find("processes");
        if (it == desk.end() || !it->is_array()) return out;
        const auto own_uid = static_cast<std::int64_t>(posix::current_uid());
        for (const auto& entry : *it) {
            if (entry.is_string()) {
                out.push_back({0, own_uid, entry.get<std::string>()});
            } else if (entry.is_object()) {
                auto line = entry.find("line");
                if (line == entry.end() || !line->is_string()) continue;
                out.push_back({integer(entry, "pid").value_or(0), integer(entry, "uid").value_or(own_uid),
                               line->get<std::string>()});
            }
        }
        return out;
    }

    // ps as it answers the forms the backend and the port scan use, without a header
    // line: "-eo args", "-eo comm,args" and "-eo pid,uid,comm,args". A desktop without
    // "processes" has none: the host's own processes never show through.
    ToolRun ps(const std::vector<std::string>& argv) const {
        static constexpr std::array<std::string_view, 3> kForms = {"args", "comm,args", "pid,uid,comm,args"};
        if (argv.size() != 3 || argv[1] != "-eo" || std::ranges::find(kForms, argv[2]) == kForms.end())
            return done(1, {}, "ps: the simulated desktop lists processes only with -eo args, -eo comm,args "
                               "or -eo pid,uid,comm,args\n");
        std::string out;
        for (const Process& p : processes()) {
            // Lines are lines: a break inside one would make a second, forged process.
            std::string line = p.line;
            std::ranges::replace(line, '\n', ' ');
            const std::string comm = fs::path(line.substr(0, line.find(' '))).filename().string();
            if (argv[2] == "pid,uid,comm,args") out += std::to_string(p.pid) + " " + std::to_string(p.uid) + " ";
            if (argv[2] != "args") out += comm + " ";
            out += line + "\n";
        }
        return done(0, std::move(out));
    }

    ToolRun saved() {
        if (save()) return done(0);
        return done(1, {}, "the simulated desktop could not be written: " + file.string() + "\n");
    }

    // Every tool is simulated: the simulated desktop never runs a program of the host.
    ToolRun tool(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
        json m = {{"argv", argv}};
        if (input) m["stdin"] = *input;
        log("tool", std::move(m));
        const std::string name = argv.empty() ? std::string() : fs::path(argv[0]).filename().string();
        if (name == "osascript") return osascript(argv);
        if (name == "open") return open_app(argv);
        if (name == "screencapture") return screencapture(argv);
        if (name == "ps") return ps(argv);
        if (name == "pbcopy") {
            desk["clipboard"] = input.value_or("");
            return saved();
        }
        ToolRun none;
        none.start_error = "the simulated desktop has no tool named " + script_literal(name);
        return none;
    }
};

FakeSystem::FakeSystem(std::filesystem::path desktop_file) : s_(std::make_unique<State>()) {
    s_->file = std::move(desktop_file);
    std::lock_guard lock(s_->mutex);
    s_->refresh();
}

FakeSystem::~FakeSystem() = default;

const std::filesystem::path& FakeSystem::desktop_file() const { return s_->file; }

std::filesystem::path FakeSystem::events_file() {
    std::lock_guard lock(s_->mutex);
    s_->refresh();
    return s_->events_path();
}

std::optional<std::string> FakeSystem::load_error() {
    std::lock_guard lock(s_->mutex);
    s_->refresh();
    return s_->load_error;
}

bool FakeSystem::is_trusted() {
    std::lock_guard lock(s_->mutex);
    s_->refresh();
    return s_->trusted();
}

Element FakeSystem::system_wide() {
    auto e = std::make_shared<FakeElement>();
    e->system_wide = true;
    return e;
}

Element FakeSystem::application(std::int32_t pid) { return make_element(pid, {}); }

namespace {
AxResult<void> result_of(int code) {
    if (code == kAxSuccess) return {};
    return std::unexpected(static_cast<AxCode>(code));
}
}  // namespace

namespace {
std::shared_ptr<const FakeElement> fake_of(const Element& e) { return std::dynamic_pointer_cast<const FakeElement>(e); }
}  // namespace

AxResult<Value> FakeSystem::copy_attribute(const Element& e, std::string_view attr) {
    auto fe = fake_of(e);
    if (!fe) return std::unexpected(kAxIllegalArgument);
    std::lock_guard lock(s_->mutex);
    s_->refresh();
    Value out;
    if (int code = s_->read(fe, attr, out); code != kAxSuccess) return std::unexpected(static_cast<AxCode>(code));
    return out;
}

std::optional<std::vector<Value>> FakeSystem::copy_attributes(const Element& e,
                                                              const std::vector<std::string>& attrs) {
    auto fe = fake_of(e);
    if (!fe) return std::nullopt;
    std::lock_guard lock(s_->mutex);
    s_->refresh();
    if (!s_->trusted()) return std::nullopt;
    if (!fe->system_wide) {
        json* el = s_->locate(*fe);
        if (!el) return std::nullopt;
        if (auto nb = el->find("no_batch"); nb != el->end() && nb->is_boolean() && nb->get<bool>())
            return std::nullopt;
    }
    std::vector<Value> out;
    out.reserve(attrs.size());
    for (const auto& a : attrs) {
        Value v;
        out.push_back(s_->read(fe, a, v) == kAxSuccess ? std::move(v) : Value(OtherValue{}));
    }
    return out;
}

AxResult<std::int32_t> FakeSystem::pid_of(const Element& e) {
    const FakeElement* fe = as_fake(e);
    if (!fe || fe->system_wide) return std::unexpected(kAxIllegalArgument);
    std::lock_guard lock(s_->mutex);
    s_->refresh();
    if (!s_->locate(*fe)) return std::unexpected(kAxInvalidElement);
    return fe->pid;
}

AxResult<void> FakeSystem::set_attribute(const Element& e, std::string_view attr, const Value& v) {
    const FakeElement* fe = as_fake(e);
    if (!fe) return std::unexpected(kAxIllegalArgument);
    std::lock_guard lock(s_->mutex);
    State::FileLock file_lock(s_->file);
    s_->refresh();
    return result_of(s_->set(*fe, attr, v));
}

AxResult<void> FakeSystem::perform_action(const Element& e, std::string_view action) {
    const FakeElement* fe = as_fake(e);
    if (!fe) return std::unexpected(kAxIllegalArgument);
    std::lock_guard lock(s_->mutex);
    State::FileLock file_lock(s_->file);
    s_->refresh();
    return result_of(s_->perform(*fe, action));
}

// An element is the JSON object it stands for: a "same_as" entry is the element it
// names, however it was reached. Elements that no longer exist compare by their place.
bool FakeSystem::same_element(const Element& a, const Element& b) {
    const FakeElement* fa = as_fake(a);
    const FakeElement* fb = as_fake(b);
    if (!fa || !fb) return fa == fb;
    if (fa->system_wide || fb->system_wide) return fa->system_wide == fb->system_wide;
    if (fa->pid != fb->pid) return false;
    // Against the desktop as last read, without looking for a newer file: a walk's set
    // of elements must see one desktop, or equal elements could hash apart.
    std::lock_guard lock(s_->mutex);
    const json* ja = s_->locate(*fa);
    const json* jb = s_->locate(*fb);
    if (ja || jb) return ja == jb;
    return fa->path() == fb->path();
}

std::size_t FakeSystem::element_hash(const Element& e) {
    const FakeElement* fe = as_fake(e);
    if (!fe) return 0;
    if (fe->system_wide) return 0x9e3779b9u;
    std::lock_guard lock(s_->mutex);
    std::size_t h = std::hash<std::int32_t>{}(fe->pid);
    if (const json* at = s_->locate(*fe)) return h ^ std::hash<const void*>{}(at);
    for (std::size_t i : fe->path()) h = h * 1099511628211u ^ i;
    return h;
}

std::int32_t FakeSystem::own_pid() { return static_cast<std::int32_t>(::getpid()); }

std::vector<WindowDescription> FakeSystem::window_list() {
    std::lock_guard lock(s_->mutex);
    s_->refresh();
    return s_->windows();
}

bool FakeSystem::event_source_available() { return true; }

bool FakeSystem::post_mouse(const MouseEvent& e) {
    std::lock_guard lock(s_->mutex);
    State::FileLock file_lock(s_->file);
    s_->refresh();
    return s_->mouse(e);
}

bool FakeSystem::post_key(const KeyEvent& e) {
    std::lock_guard lock(s_->mutex);
    State::FileLock file_lock(s_->file);
    s_->refresh();
    return s_->key(e);
}

bool FakeSystem::post_scroll(const ScrollEvent& e) {
    std::lock_guard lock(s_->mutex);
    s_->refresh();
    s_->scroll(e);
    return true;
}

ToolRun FakeSystem::run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                             bool capture) {
    ToolRun run;
    {
        std::lock_guard lock(s_->mutex);
        State::FileLock file_lock(s_->file);
        s_->refresh();
        run = s_->tool(argv, input);
    }
    if (!capture) {
        // The tool's streams are ours: show its output as the real tool would.
        if (!run.out.empty()) [[maybe_unused]] auto n = ::write(1, run.out.data(), run.out.size());
        if (!run.err.empty()) [[maybe_unused]] auto n = ::write(2, run.err.data(), run.err.size());
        run.out.clear();
        run.err.clear();
    }
    return run;
}

void FakeSystem::sleep(std::chrono::milliseconds d) {
    {
        std::lock_guard lock(s_->mutex);
        s_->slept += d;
        if (s_->virtual_sleep) return;
    }
    std::this_thread::sleep_for(d);
}

void FakeSystem::use_virtual_sleep() {
    std::lock_guard lock(s_->mutex);
    s_->virtual_sleep = true;
}

std::chrono::milliseconds FakeSystem::slept() {
    std::lock_guard lock(s_->mutex);
    return s_->slept;
}

}  // namespace ovrin::sys
