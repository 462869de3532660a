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

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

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

std::string snapshot_role_text(const Role& role) { return to_lower(role.display_name()); }

namespace {

bool shows_id(const AccessibilityNode& node) { return non_empty(node.id) && !node.id->starts_with("_NS:"); }

bool gets_ref(const AccessibilityNode& node, const WalkCtx& ctx) {
    return !ctx.interactive || node.role.interactive() || (ctx.platform && ctx.platform->is_page_element(node.id));
}

// In a pruned snapshot, a leaf without a reference whose text only repeats what the
// line above or beside it says: a cell's text under the cell of the same name, a
// field's label beside the referenced field of that name.
bool repeats_neighbour(const AccessibilityNode& node, const WalkCtx& ctx, const AccessibilityNode* parent,
                       std::size_t index) {
    if (parent == nullptr || !node.children.empty() || !non_empty(node.name) ||
        (non_empty(node.value) && node.value != node.name) || shows_id(node))
        return false;
    if (parent->name == node.name) return true;
    auto names_it = [&](const AccessibilityNode& sibling) { return sibling.name == node.name && gets_ref(sibling, ctx); };
    const auto& siblings = parent->children;
    return (index > 0 && names_it(siblings[index - 1])) || (index + 1 < siblings.size() && names_it(siblings[index + 1]));
}

// In a pruned snapshot, which referenced sibling a referenced text names: a label
// beside its field, by the same name (-1 the one before, +1 the one after, 0 none).
int names_sibling(const AccessibilityNode& node, const WalkCtx& ctx, const AccessibilityNode* parent,
                  std::size_t index) {
    if (parent == nullptr || node.role.kind() != Role::StaticText || !node.children.empty() ||
        !non_empty(node.name) || (non_empty(node.value) && node.value != node.name) || shows_id(node))
        return 0;
    auto named = [&](const AccessibilityNode& sibling) {
        return sibling.name == node.name && sibling.role.kind() != Role::StaticText && gets_ref(sibling, ctx);
    };
    const auto& siblings = parent->children;
    if (index + 1 < siblings.size() && named(siblings[index + 1])) return 1;
    // The one before must be what the last line shows, not something drawn below it.
    if (index > 0 && named(siblings[index - 1]) && ctx.last_referenced == &siblings[index - 1]) return -1;
    return 0;
}

// The reference a node gets, recorded with the path it resolves by.
std::string add_ref(const AccessibilityNode& node, const std::string& role, WalkCtx& ctx) {
    std::string ref = fmt::format("e{}", ctx.next_ref++);
    RefEntry entry{role, node.name, node.id, ctx.app ? *ctx.app : std::nullopt, ctx.path, std::nullopt};
    if (node.role.kind() == Role::Other) entry.role_text = node.role.other_text();
    ctx.refs.insert_or_assign(ref, std::move(entry));
    return ref;
}

// A pruned node's line, or its text joined to the run of texts beside it.
void add_pruned_line(const AccessibilityNode& node, std::size_t depth, WalkCtx& ctx, const AccessibilityNode* parent,
                     bool referenced, bool page_element) {
    // What the reference already carries is left out (a page element's id), and a
    // value that repeats the name is said once.
    PrunedLine line;
    line.depth = depth;
    const bool id_shown = shows_id(node) && !page_element;
    const bool value_shown = non_empty(node.value) && node.value != node.name;
    if (!referenced && node.children.empty() && non_empty(node.name) && !value_shown && !id_shown) {
        // A leaf without a reference that only has a text is that text.
        if (parent != nullptr && ctx.text_run_parent == parent && !ctx.pruned.empty() &&
            ctx.text_run_line == ctx.pruned.size() - 1) {
            ctx.pruned.back().texts.push_back(*node.name);
            return;
        }
        line.texts.push_back(*node.name);
        ctx.pruned.push_back(std::move(line));
        ctx.text_run_parent = parent;
        ctx.text_run_line = ctx.pruned.size() - 1;
        return;
    }
    line.role = snapshot_role_text(node.role);
    if (referenced) {
        line.ref = add_ref(node, line.role, ctx);
        ctx.last_referenced = &node;
        if (ctx.pending_label_for == &node) line.label = std::move(ctx.pending_label);
        ctx.pending_label.clear();
        ctx.pending_label_for = nullptr;
    }
    if (non_empty(node.name)) line.name = node.name;
    if (value_shown) {
        line.value = utf8_prefix(*node.value, 40);
        line.value_cut = line.value.size() < node.value->size();
    }
    if (id_shown) line.id = node.id;
    ctx.pruned.push_back(std::move(line));
}

// One node's line and reference (none when compact pruning drops it). False when the
// node is a pruned container: its children are drawn at its own depth. `parent` (null
// for the walk's root) holds the node as its child number `index`.
bool render_node(const AccessibilityNode& node, std::size_t depth, WalkCtx& ctx,
                 const AccessibilityNode* parent = nullptr, std::size_t index = 0) {
    bool interactive_role = node.role.interactive();
    if (ctx.compact && node.children.empty() && !non_empty(node.name) && !non_empty(node.id) &&
        !interactive_role)
        return true;

    const bool page_element = ctx.platform && ctx.platform->is_page_element(node.id);
    const bool referenced = gets_ref(node, ctx);
    if (ctx.prune) {
        if (!referenced && !node.children.empty() && !non_empty(node.name) && !non_empty(node.value) &&
            !shows_id(node))
            return false;
        if (!referenced && repeats_neighbour(node, ctx, parent, index)) return true;
        if (referenced) {
            if (int named = names_sibling(node, ctx, parent, index); named != 0) {
                // Its reference is numbered where it stands, as in the full form.
                std::string ref = add_ref(node, snapshot_role_text(node.role), ctx);
                if (named < 0) {
                    ctx.pruned.back().label = std::move(ref);
                } else {
                    ctx.pending_label = std::move(ref);
                    ctx.pending_label_for = &parent->children[index + 1];
                }
                return true;
            }
        }
        add_pruned_line(node, depth, ctx, parent, referenced, page_element);
        return true;
    }

    std::string role = snapshot_role_text(node.role);
    std::string line(depth * 2, ' ');
    if (referenced) line += fmt::format("[@{}] ", add_ref(node, role, ctx));
    line += role;
    // Names, values and ids are the application's text: escaped, so none can end the
    // line early, forge a reference line below it or reach the terminal as a control.
    if (non_empty(node.name)) line += fmt::format(" \"{}\"", escape_text(*node.name));
    if (non_empty(node.value)) {
        std::string_view shown = utf8_prefix(*node.value, 40);
        line += fmt::format(" val=\"{}{}\"", escape_text(shown), shown.size() < node.value->size() ? "\u2026" : "");
    }
    if (shows_id(node)) line += fmt::format(" id={}", escape_text(*node.id));
    ctx.lines.push_back(std::move(line));
    return true;
}

// A name that reads the same without quotes: it has nothing to escape, no edge spaces,
// and none of the characters that mark a line's other parts (a quoted text, val=, id=,
// a [@eN] or a bare @eN), so it cannot be taken for one of them.
bool bare_name(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    if (name.find_first_of("\"=[]@\\") != std::string_view::npos) return false;
    return escape_text(name) == name;
}

// A pruned line as text, without its indentation. `quoted`: names keep their quotes,
// for a line that holds several elements.
void append_pruned(std::string& out, const PrunedLine& line, bool quoted) {
    if (line.role.empty()) {
        for (std::size_t i = 0; i < line.texts.size(); ++i) {
            if (i) out += ' ';
            out += quote(line.texts[i]);
        }
        return;
    }
    if (!line.ref.empty()) {
        out += '@';
        out += line.ref;
        out += ' ';
    }
    out += line.role;
    if (line.name) {
        out += ' ';
        out += !quoted && bare_name(*line.name) ? *line.name : quote(*line.name);
    }
    if (!line.value.empty()) {
        std::string value = quote(line.value);
        if (line.value_cut) value.insert(value.size() - 1, "\u2026");
        out += " val=" + value;
    }
    if (line.id) out += " id=" + escape_text(*line.id);
    if (!line.label.empty()) out += " label=@" + line.label;
}

// The pruned lines as text. The root has no siblings, so its children need no indent
// to be told from them; the same holds down a chain of only children (an application's
// one window, its one page), which share the first line instead: everything below
// belongs to its last element. A referenced element joins that line only when it holds
// the lines below, so a lone control keeps a line of its own.
std::string pruned_text(const std::vector<PrunedLine>& lines) {
    std::vector<std::size_t> at_depth;
    for (const PrunedLine& l : lines) {
        if (l.depth >= at_depth.size()) at_depth.resize(l.depth + 1);
        ++at_depth[l.depth];
    }
    std::size_t head = 0;  // lines in the first line
    if (!lines.empty() && at_depth[0] == 1) {
        head = 1;
        auto holds_next = [&](std::size_t i) { return i + 1 < lines.size() && lines[i + 1].depth == i + 1; };
        while (head < lines.size() && lines[head].depth == head && at_depth[head] == 1 && !lines[head].role.empty() &&
               (lines[head].ref.empty() || holds_next(head)))
            ++head;
    }
    std::string out;
    for (std::size_t i = 0; i < head; ++i) {
        if (i) out += ' ';
        append_pruned(out, lines[i], head > 1);
    }
    for (std::size_t i = head; i < lines.size(); ++i) {
        if (i) out += '\n';
        out.append(lines[i].depth - head, ' ');  // below the first line, all at least this deep
        append_pruned(out, lines[i], false);
    }
    return out;
}

}  // namespace

void walk_node(const AccessibilityNode& node, std::size_t depth, WalkCtx& ctx) {
    // Pre-order with a heap stack, so the depth of the tree does not matter; ctx.path
    // always holds the place of the node being rendered.
    struct Open {
        const AccessibilityNode* node;
        std::size_t next;
        std::size_t child_depth;  // where its children's lines are indented
    };
    const std::size_t base = ctx.path.size();
    const bool drawn = render_node(node, depth, ctx);
    std::vector<Open> stack{{&node, 0, drawn ? depth + 1 : depth}};
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.next == top.node->children.size()) {
            stack.pop_back();
            if (ctx.path.size() > base) ctx.path.pop_back();
            continue;
        }
        const std::size_t i = top.next++;
        const AccessibilityNode& child = top.node->children[i];
        ctx.path.push_back(i);
        const std::size_t at = top.child_depth;
        const bool shown = render_node(child, at, ctx, top.node, i);
        stack.push_back({&child, 0, shown ? at + 1 : at});  // `top` dangles now
    }
}

SnapshotResult create_snapshot(const AccessibilityNode& root, const std::optional<std::string>& app,
                               bool interactive, bool compact, bool prune, const Platform* platform) {
    WalkCtx ctx;
    ctx.platform = platform;
    ctx.app = &app;
    ctx.interactive = interactive;
    ctx.compact = compact;
    ctx.prune = prune;
    walk_node(root, 0, ctx);
    SnapshotResult r;
    if (prune) r.text = pruned_text(ctx.pruned);
    for (std::size_t i = 0; i < ctx.lines.size(); ++i) {
        if (i) r.text += '\n';
        r.text += ctx.lines[i];
    }
    r.refs = std::move(ctx.refs);
    return r;
}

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
