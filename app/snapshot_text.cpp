// The referenced text tree of a snapshot: one line per element (or, pruned, the lines
// of the elements that say something), and the reference each line gets.
#include "app/snapshot.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"

namespace ovrin {

namespace {

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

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

}  // namespace ovrin
