#include "app/snapshot.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/json_input.h"
#include "core/text.h"
#include "app/wait.h"
#include "posix/files.h"
#include "posix/state.h"

namespace ovrin {

struct SavedRefs {
    RefsMap refs;
    std::optional<std::uint64_t> timestamp;  // absent for the older bare-map form
};

namespace {

using json = nlohmann::ordered_json;

constexpr std::uint64_t kStaleAfterSecs = 300;

std::uint64_t now_unix_secs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Reverses core's quote(). Nullopt when it is not one quoted text.
std::optional<std::string> unquote(std::string_view q) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
    q = q.substr(1, q.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < q.size();) {
        const char c = q[i++];
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
        } else if (!read_escape(q, i, out)) {
            return std::nullopt;
        }
    }
    return out;
}

// The role a saved role text stands for.
Role role_from_entry(const RefEntry& e) {
    const std::string& t = e.role;
    if (t.starts_with("other(") && t.ends_with(")")) {
        if (e.role_text) return Role::other(*e.role_text);
        // Older files only hold the lower-cased form; that is the best we can do.
        if (auto text = unquote(std::string_view(t).substr(6, t.size() - 7))) return Role::other(*text);
    }
    for (int k = 0; k < Role::Other; ++k) {
        Role fixed(static_cast<Role::Kind>(k));
        if (snapshot_role_text(fixed) == t) return fixed;
    }
    return Role::parse(t);
}

json entry_to_json(const RefEntry& e) {
    json j = json::object();
    j["role"] = e.role;
    if (e.name) j["name"] = *e.name;
    if (e.id) j["id"] = *e.id;
    if (e.app) j["app"] = *e.app;
    if (!e.path.empty()) j["path"] = e.path;
    if (e.role_text) j["role_text"] = *e.role_text;
    return j;
}

// The refs file is read into nlohmann::json, whose objects are ordered maps with
// logarithmic inserts; ordered_json inserts by a linear scan, which made reading a
// file of n refs cost n squared.
using read_json = nlohmann::json;

Error bad_cache(std::string_view why) { return Error::platform(fmt::format("invalid refs cache: {}", why)); }

// A member that is missing or null is absent; any other non-text is an error.
Result<std::optional<std::string>> opt_string(const read_json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(bad_cache(fmt::format("\"{}\" must be a string, but is {}", key, it->type_name())));
    return std::optional<std::string>{it->get<std::string>()};
}

Result<RefEntry> entry_from_json(const read_json& j) {
    if (!j.is_object()) return fail(bad_cache(fmt::format("ref entry must be an object, but is {}", j.type_name())));
    RefEntry e;
    auto role = j.find("role");
    if (role == j.end()) return fail(bad_cache("ref entry has no \"role\""));
    if (!role->is_string()) return fail(bad_cache(fmt::format("\"role\" must be a string, but is {}", role->type_name())));
    e.role = role->get<std::string>();
    e.name = TRY(opt_string(j, "name"));
    e.id = TRY(opt_string(j, "id"));
    e.app = TRY(opt_string(j, "app"));
    if (auto it = j.find("path"); it != j.end()) {
        if (!it->is_array()) return fail(bad_cache(fmt::format("\"path\" must be an array, but is {}", it->type_name())));
        e.path.reserve(it->size());
        for (const read_json& step : *it) {
            if (!step.is_number_unsigned()) return fail(bad_cache("path steps must be unsigned integers"));
            e.path.push_back(step.get<std::size_t>());
        }
    }
    e.role_text = TRY(opt_string(j, "role_text"));
    return e;
}

Result<RefsMap> refs_from_json(const read_json& j) {
    if (!j.is_object()) return fail(bad_cache(fmt::format("refs must be an object, but is {}", j.type_name())));
    RefsMap refs;
    refs.reserve(j.size());
    for (const auto& [k, v] : j.items()) refs.emplace(k, TRY(entry_from_json(v)));
    return refs;
}

using ParsedRefs = SavedRefs;

Result<ParsedRefs> cache_form(const read_json& j) {
    if (!j.is_object()) return fail(bad_cache(fmt::format("type must be object, but is {}", j.type_name())));
    auto refs = j.find("refs");
    if (refs == j.end()) return fail(bad_cache("no \"refs\""));
    ParsedRefs p;
    p.refs = TRY(refs_from_json(*refs));
    // Missing means 0; anything but an unsigned integer is not this form at all
    // (a negative or fractional number would otherwise be silently converted).
    auto ts = j.find("timestamp");
    if (ts != j.end() && !ts->is_number_unsigned()) return fail(bad_cache("timestamp must be an unsigned integer"));
    p.timestamp = ts == j.end() ? 0 : ts->get<std::uint64_t>();
    (void)TRY(opt_string(j, "app"));
    return p;
}

Result<ParsedRefs> parse_refs_file(const std::string& text) {
    auto parsed = parse_bounded_json(text);
    if (!parsed) return fail(bad_cache(parsed.error()));
    const read_json& j = *parsed;
    auto cache = cache_form(j);
    if (cache) return cache;
    // The older form: the map of entries on its own, without a timestamp.
    auto bare = refs_from_json(j);
    if (bare) return ParsedRefs{std::move(*bare), std::nullopt};
    // A file with "refs" meant the newer form: its problem is the one worth naming.
    return fail(j.is_object() && j.contains("refs") ? cache.error() : bare.error());
}

Error io_error(const std::error_code& ec) { return Error::io(ec.message()); }

Error no_refs() { return Error::platform("no snapshot refs cached \u2014 run `ovrin snapshot` first"); }

// The refs file last read or written by this process, by path and version: a
// long-lived process (the tool server) resolves many references per snapshot, and
// parsing a file of hundreds of refs costs far more than looking at its version. A
// file replaced by another process has another version and is read again.
struct RefsMemo {
    std::mutex mutex;
    std::filesystem::path path;
    posix::FileVersion version;
    std::shared_ptr<const ParsedRefs> parsed;  // null: nothing remembered
};

RefsMemo& refs_memo() {
    static RefsMemo memo;
    return memo;
}

// The refs in the file at `path` as it is now; the "no refs" error when it cannot be read.
Result<std::shared_ptr<const ParsedRefs>> current_refs(const std::filesystem::path& path) {
    RefsMemo& memo = refs_memo();
    std::lock_guard lock(memo.mutex);
    std::optional<posix::FileVersion> known;
    if (memo.parsed && memo.path == path) known = memo.version;
    auto file = posix::read_file_versioned(path, known);
    if (!file) return fail(no_refs());
    if (!file->text) return memo.parsed;
    auto parsed = std::make_shared<const ParsedRefs>(TRY(parse_refs_file(*file->text)));
    memo.path = path;
    memo.version = file->version;
    memo.parsed = parsed;
    return parsed;
}

// Remembers refs this process just wrote to `path` as `bytes`, when the file there is
// still the one written: read back from one opened file, so a file another process put
// in its place a moment later is never taken for ours.
void remember_written(const std::filesystem::path& path, const std::string& bytes, ParsedRefs refs) {
    RefsMemo& memo = refs_memo();
    std::lock_guard lock(memo.mutex);
    auto file = posix::read_file_versioned(path);
    if (!file || file->text != bytes) return;
    memo.path = path;
    memo.version = file->version;
    memo.parsed = std::make_shared<const ParsedRefs>(std::move(refs));
}

// Staleness and lookup of one reference in parsed refs.
Result<SelectorChain> resolve_parsed(std::string_view text, const ParsedRefs& parsed, std::uint64_t now_secs,
                                     std::string* warning) {
    std::string_view name = text.starts_with('@') ? text.substr(1) : text;
    if (parsed.timestamp) {
        std::uint64_t age = now_secs > *parsed.timestamp ? now_secs - *parsed.timestamp : 0;
        if (age > kStaleAfterSecs) {
            spdlog::warn("refs are {}s old (snapshot taken {}s ago) \u2014 consider re-running `ovrin snapshot`",
                         age, age);
            if (warning)
                *warning += fmt::format("warning: snapshot refs are {}s old \u2014 run `ovrin snapshot` to refresh\n", age);
        }
    }

    auto it = parsed.refs.find(std::string(name));
    if (it == parsed.refs.end())
        return fail(Error::element_not_found(
            fmt::format("ref '@{}' not found \u2014 run `ovrin snapshot` to refresh", name)));
    SelectorChain chain = SelectorChain::single(selector_from_entry(it->second));
    spdlog::debug("resolved @{} \u2192 {}", name, debug_string(chain.selectors.front()));
    return chain;
}

}  // namespace

namespace {

thread_local RefsStore* t_store = nullptr;

constexpr std::size_t kMaxSessionName = 64;

// The refs file of a named session, or the shared one without a name.
// The name was checked when the store was made.
std::string refs_file_name(const std::optional<std::string>& session) {
    return session ? *session + ".json" : std::string("refs.json");
}

Result<void> save_refs_file(const RefsMap& refs, const std::optional<std::string>& app,
                            const std::optional<std::string>& session) {
    // The folder is the user's own (0700) and the file 0600: later commands act on what
    // it says, so nobody else may write it or read what the user's screens held.
    auto dir = session ? posix::state_subdirectory("sessions") : posix::state_directory();
    if (!dir) return fail(Error::io(dir.error()));

    // Written as text, entry by entry in reference order, in the layout dump(2) gives the
    // whole object: building one ordered_json of n refs costs n squared.
    std::vector<const std::pair<const std::string, RefEntry>*> order;
    order.reserve(refs.size());
    for (const auto& item : refs) order.push_back(&item);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        return std::pair(a->first.size(), std::string_view(a->first)) <
               std::pair(b->first.size(), std::string_view(b->first));
    });
    std::string bytes;
    const std::uint64_t timestamp = now_unix_secs();
    try {
        bytes = fmt::format("{{\n  \"timestamp\": {}", timestamp);
        if (app) bytes += ",\n  \"app\": " + dump_json(json(*app));
        if (order.empty()) {
            bytes += ",\n  \"refs\": {}\n}";
        } else {
            bytes += ",\n  \"refs\": {";
            for (std::size_t i = 0; i < order.size(); ++i) {
                std::string entry = dump_json(entry_to_json(order[i]->second), 2);
                // Texts inside are escaped, so every line feed is the layout's own.
                std::string indented;
                indented.reserve(entry.size() + entry.size() / 8);
                for (char c : entry) {
                    indented += c;
                    if (c == '\n') indented += "    ";
                }
                bytes += i ? ",\n    " : "\n    ";
                bytes += dump_json(json(order[i]->first));
                bytes += ": ";
                bytes += indented;
            }
            bytes += "\n  }\n}";
        }
    } catch (const json::exception& e) {
        return fail(Error::serialization(e.what()));
    }

    const std::filesystem::path path = *dir / refs_file_name(session);
    if (auto written = posix::write_file_replacing(path, bytes, posix::FileMode::private_to_user); !written)
        return fail(io_error(written.error()));
    remember_written(path, bytes, ParsedRefs{refs, timestamp});
    spdlog::debug("saved {} refs to {}", refs.size(), path.string());
    return {};
}

Result<SelectorChain> resolve_ref_file(std::string_view text, std::string* warning,
                                       const std::optional<std::string>& session) {
    // Without a home there is no refs file to read: say so rather than look elsewhere.
    auto path = session ? posix::state_file("sessions/" + refs_file_name(session)) : posix::state_file("refs.json");
    if (!path) return fail(Error::platform(path.error()));
    std::shared_ptr<const ParsedRefs> parsed = TRY(current_refs(*path));
    return resolve_parsed(text, *parsed, now_unix_secs(), warning);
}

}  // namespace

Result<void> check_session_name(std::string_view name) {
    auto bad = [&](std::string_view why) {
        return fail(Error::platform(fmt::format(
            "invalid session name {}: {}; a session name is 1 to {} letters, digits, '-', '_' and '.', "
            "not beginning with '.'",
            quote(name.substr(0, kMaxSessionName + 1)), why, kMaxSessionName)));
    };
    if (name.empty()) return bad("it is empty");
    if (name.size() > kMaxSessionName) return bad("it is too long");
    if (name.front() == '.') return bad("it begins with '.'");
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return bad(c == '/' || c == '\\' ? "it holds a path separator" : "it holds a character not allowed");
    }
    return {};
}

RefsStore::RefsStore() = default;
RefsStore::~RefsStore() = default;

Result<std::unique_ptr<RefsStore>> RefsStore::named(std::string_view session) {
    TRY(check_session_name(session));
    auto store = std::make_unique<RefsStore>();
    store->session_ = std::string(session);
    return store;
}

Result<void> RefsStore::save(const RefsMap& refs, const std::optional<std::string>& app) {
    if (session_) return save_refs_file(refs, app, session_);
    auto saved = std::make_shared<const SavedRefs>(SavedRefs{refs, now_unix_secs()});
    std::lock_guard lock(mutex_);
    memory_ = std::move(saved);
    return {};
}

Result<SelectorChain> RefsStore::resolve(std::string_view text, std::string* warning) {
    if (session_) return resolve_ref_file(text, warning, session_);
    std::shared_ptr<const SavedRefs> saved;
    {
        std::lock_guard lock(mutex_);
        saved = memory_;
    }
    if (!saved) return fail(no_refs());
    return resolve_parsed(text, *saved, now_unix_secs(), warning);
}

RefsScope::RefsScope(RefsStore& store) : previous_(t_store) { t_store = &store; }
RefsScope::~RefsScope() { t_store = previous_; }

Result<void> save_refs(const RefsMap& refs, const std::optional<std::string>& app) {
    if (t_store) return t_store->save(refs, app);
    return save_refs_file(refs, app, std::nullopt);
}

Selector selector_from_entry(const RefEntry& entry) {
    Selector s;
    s.app = entry.app;
    s.role = role_from_entry(entry);
    s.name = entry.name;
    s.id = entry.id;
    if (!entry.path.empty()) s.path = entry.path;
    return s;
}

Result<SelectorChain> resolve_ref_in(std::string_view text, const std::optional<std::string>& file,
                                     std::uint64_t now_secs, std::string* warning) {
    if (!file) return fail(no_refs());
    return resolve_parsed(text, TRY(parse_refs_file(*file)), now_secs, warning);
}

Result<SelectorChain> resolve_ref(std::string_view text, std::string* warning) {
    if (t_store) return t_store->resolve(text, warning);
    return resolve_ref_file(text, warning, std::nullopt);
}

}  // namespace ovrin
