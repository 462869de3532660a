// Snapshots: the referenced text tree, the refs file and @eN resolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/node.h"
#include "core/platform.h"
#include "core/selector.h"

namespace ovrin {

// What one reference stands for. Written to the refs file as an object with the keys
// "role", "name", "id", "app", "path" (absent/empty ones left out), plus "role_text".
struct RefEntry {
    std::string role;  // the role as the snapshot line shows it: "button", other("axcell")
    std::optional<std::string> name;
    std::optional<std::string> id;
    std::optional<std::string> app;
    std::vector<std::size_t> path;  // child indices from the tree root; the root is empty
    // The exact free text of an Other role. The "role" text is lower-cased and would
    // lose the platform's letter case ("AXCell"), so a reference could never find its
    // node again; files written without it still read.
    std::optional<std::string> role_text;

    friend bool operator==(const RefEntry&, const RefEntry&) = default;
};

using RefsMap = std::unordered_map<std::string, RefEntry>;

struct SnapshotResult {
    std::string text;  // lines joined with "\n", no trailing line feed
    RefsMap refs;
};

// One line of a pruned snapshot, kept as its parts until the walk is over: how the
// top lines are laid out depends on what follows them.
struct PrunedLine {
    std::size_t depth = 0;
    std::string ref;   // "e4"; empty: no reference
    std::string role;  // empty: a run of plain texts
    std::optional<std::string> name;
    std::string value;  // the shown part of the value, already cut; empty: none shown
    bool value_cut = false;
    std::optional<std::string> id;
    std::string label;               // "e3": the referenced text beside it that names it
    std::vector<std::string> texts;  // a run's texts, in order
};

// State carried through one snapshot walk.
struct WalkCtx {
    std::vector<std::string> lines;
    std::vector<PrunedLine> pruned;  // instead of `lines` when pruning
    std::vector<std::size_t> path;
    RefsMap refs;
    const std::optional<std::string>* app = nullptr;
    std::uint32_t next_ref = 1;
    bool interactive = false;
    bool compact = false;
    // Leaves out unnamed containers that get no reference and show no value or id,
    // drawing their children one level up. References and their paths are those of the
    // full tree, so a pruned snapshot's @eN resolve exactly as the full one's would.
    // The root and its chain of only children share the first line and indent nothing
    // below; plain names go without quotes, references without brackets, and a
    // referenced text that names the element beside it rides on that element's line.
    bool prune = false;
    // Pruned: the reference of a text that names the next sibling, until that sibling's
    // line takes it; and the node of the last referenced line, which a text after it
    // may name.
    std::string pending_label;
    const AccessibilityNode* pending_label_for = nullptr;
    const AccessibilityNode* last_referenced = nullptr;
    // Pruned: the line (in `pruned`) holding the texts of `text_run_parent`'s children so
    // far, so that a row of plain texts (a table row's cells) reads as one line.
    const AccessibilityNode* text_run_parent = nullptr;
    std::size_t text_run_line = 0;
    // Tells page elements (always referenced, even in interactive snapshots) apart;
    // none: no element is one.
    const Platform* platform = nullptr;
};

// The role as snapshot lines and refs show it: the variant name in lower case,
// Other as other("text") in lower case.
std::string snapshot_role_text(const Role& role);

SnapshotResult create_snapshot(const AccessibilityNode& root, const std::optional<std::string>& app,
                               bool interactive, bool compact, bool prune = false,
                               const Platform* platform = nullptr);
void walk_node(const AccessibilityNode& node, std::size_t depth, WalkCtx& ctx);

// Session names: 1 to 64 letters, digits, '-', '_' and '.', not beginning with '.', so a
// name is one plain file name under ~/.ovrin/sessions/ and can never reach elsewhere.
// The error is a sentence saying what is wrong and what is allowed.
Result<void> check_session_name(std::string_view name);

struct SavedRefs;  // refs as read or written, with their timestamp

// Where a session's references are kept. The command line's default, with no store in
// scope, is the one refs file every caller shares, ~/.ovrin/refs.json. A named session keeps
// its own file, ~/.ovrin/sessions/NAME.json (same format); a tool-server session keeps
// its own in memory, so no other session or process can redirect its references.
// Thread-safe.
class RefsStore {
public:
    RefsStore();  // in memory
    static Result<std::unique_ptr<RefsStore>> named(std::string_view session);
    ~RefsStore();
    RefsStore(const RefsStore&) = delete;
    RefsStore& operator=(const RefsStore&) = delete;

    Result<void> save(const RefsMap& refs, const std::optional<std::string>& app);
    Result<SelectorChain> resolve(std::string_view text, std::string* warning);

private:
    std::optional<std::string> session_;  // none: in memory
    std::mutex mutex_;
    std::shared_ptr<const SavedRefs> memory_;
};

// Makes `store` the one save_refs and resolve_ref use on this thread while it lives.
class RefsScope {
public:
    explicit RefsScope(RefsStore& store);
    ~RefsScope();
    RefsScope(const RefsScope&) = delete;
    RefsScope& operator=(const RefsScope&) = delete;

private:
    RefsStore* previous_;
};

// Saves to this thread's store in scope; without one, replaces ~/.ovrin/refs.json (0600 in a 0700 folder) with these refs; the file is never
// seen half-written. An Io error when there is no home or the folder is not ours.
Result<void> save_refs(const RefsMap& refs, const std::optional<std::string>& app);

// Resolves against this thread's store in scope, else the refs file.
// "@eN" -> a one-selector chain carrying the saved role, name, id, app and index path.
// A staleness warning line, if any, is appended to *warning for the caller to print
// (nothing below the command line prints). The file is parsed once per version (its
// device, inode, size and modification time) and kept in memory, so a long-lived
// process pays for a look at the file, not a parse, per reference; thread-safe.
Result<SelectorChain> resolve_ref(std::string_view text, std::string* warning = nullptr);

// resolve_ref over given file contents (nullopt: the file could not be read) and clock
// reading; a staleness warning line is appended to *warning instead of standard error.
Result<SelectorChain> resolve_ref_in(std::string_view text, const std::optional<std::string>& file,
                                     std::uint64_t now_secs, std::string* warning);

// The selector a saved reference stands for.
Selector selector_from_entry(const RefEntry& entry);

}  // namespace ovrin
