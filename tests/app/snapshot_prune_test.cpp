// The pruned snapshot form that the tool server gives by default: fewer lines, the
// same references at the same paths as the full form.
#include "app/snapshot.h"

#include <cctype>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ovrin {
namespace {

AccessibilityNode node(Role::Kind kind, std::optional<std::string> name = std::nullopt,
                       std::vector<AccessibilityNode> children = {}, std::optional<std::string> value = std::nullopt) {
    AccessibilityNode n;
    n.role = Role(kind);
    n.name = std::move(name);
    n.value = std::move(value);
    n.children = std::move(children);
    return n;
}

// A window whose controls sit three unnamed groups down, as toolkits nest them.
AccessibilityNode form() {
    using R = Role;
    return node(R::Application, "Notes",
                {node(R::Window, "Notes",
                      {node(R::Group, std::nullopt,
                            {node(R::Group, std::nullopt,
                                  {node(R::StaticText, "Email"), node(R::TextField, "Email", {}, std::string("a@b")),
                                   node(R::Group, std::nullopt, {node(R::Button, "Send")})}),
                             node(R::Group, "Inset", {node(R::StaticText, "Inset", {}, std::string("Inset"))}),
                             node(R::Image, "Spinner"), node(R::Image, "Spinner"),
                             node(R::StaticText, "Total", {}, std::string("12"))})})});
}

TEST(PrunedSnapshot, SameRefsFewerLines) {
    const AccessibilityNode root = form();
    SnapshotResult full = create_snapshot(root, std::string("Notes"), true, true, false);
    SnapshotResult pruned = create_snapshot(root, std::string("Notes"), true, true, true);
    EXPECT_EQ(pruned.refs, full.refs);  // every reference, and the path it resolves by
    EXPECT_EQ(full.text,
              "application \"Notes\"\n"
              "  window \"Notes\"\n"
              "    group\n"
              "      group\n"
              "        statictext \"Email\"\n"
              "        [@e1] textfield \"Email\" val=\"a@b\"\n"
              "        group\n"
              "          [@e2] button \"Send\"\n"
              "      group \"Inset\"\n"
              "        statictext \"Inset\" val=\"Inset\"\n"
              "      image \"Spinner\"\n"
              "      image \"Spinner\"\n"
              "      statictext \"Total\" val=\"12\"");
    // Unnamed groups go and their children move up; the label beside its field and the
    // text under its own name go; repeated texts that name nothing referenced stay, and
    // sibling texts share a line. The application and its one window head the text, so
    // nothing below needs their indent, and plain names and references need no marks.
    EXPECT_EQ(pruned.text,
              "application \"Notes\" window \"Notes\"\n"
              "@e1 textfield Email val=\"a@b\"\n"
              "@e2 button Send\n"
              "group Inset\n"
              "\"Spinner\" \"Spinner\"\n"
              "statictext Total val=\"12\"");
    EXPECT_EQ(pruned.refs.at("e2").path, (std::vector<std::size_t>{0, 0, 0, 2, 0}));
}

TEST(PrunedSnapshot, FullTreeKeepsEveryNodeWithARef) {
    // Without -i every node has a reference, so pruning leaves none out: each is shown
    // once, on a line of its own or on the line it shares (the head, a labelled field).
    const AccessibilityNode root = form();
    SnapshotResult full = create_snapshot(root, std::nullopt, false, false, false);
    SnapshotResult pruned = create_snapshot(root, std::nullopt, false, false, true);
    EXPECT_EQ(pruned.refs, full.refs);
    for (const auto& [ref, entry] : full.refs) {
        const std::string shown = "@" + ref;
        std::size_t times = 0;
        for (std::size_t at = pruned.text.find(shown); at != std::string::npos; at = pruned.text.find(shown, at + 1)) {
            const std::size_t end = at + shown.size();
            if (end == pruned.text.size() || !std::isdigit(static_cast<unsigned char>(pruned.text[end]))) ++times;
        }
        EXPECT_EQ(times, 1u) << shown << " in\n" << pruned.text;
    }
}

AccessibilityNode with_children(AccessibilityNode n, std::vector<AccessibilityNode> children) {
    n.children = std::move(children);
    return n;
}

// How the first lines are laid out, and which names keep their quotes.
TEST(PrunedSnapshot, HeadAndNames) {
    using R = Role;
    auto app = [](std::vector<AccessibilityNode> children) { return node(R::Application, "A", std::move(children)); };
    auto window = [](std::string name, std::vector<AccessibilityNode> children) {
        return node(R::Window, std::move(name), std::move(children));
    };
    auto button = [](std::string name) { return node(R::Button, std::move(name)); };
    const struct {
        const char* what;
        AccessibilityNode root;
        std::string text;
    } cases[] = {
        {"one window shares the first line; its content is not indented",
         app({window("W", {button("OK"), node(R::Group, "Box", {button("In")})})}),
         "application \"A\" window \"W\"\n@e1 button OK\ngroup Box\n @e2 button In"},
        {"several windows: each holds its own lines below the application",
         app({window("One", {button("OK")}), window("Two", {button("OK")})}),
         "application A\nwindow One\n @e1 button OK\nwindow Two\n @e2 button OK"},
        {"a reference keeps its own line, even as an only child",
         app({window("W", {button("OK")})}), "application \"A\" window \"W\"\n@e1 button OK"},
        {"so does a text",
         app({window("W", {node(R::StaticText, "Hi")})}), "application \"A\" window \"W\"\n\"Hi\""},
        {"an unnamed root goes: no line heads the others",
         node(R::Group, std::nullopt, {button("OK"), node(R::Group, "Box", {button("In")})}),
         "@e1 button OK\ngroup Box\n @e2 button In"},
        {"names that could be read as another part of the line keep quotes, escaped",
         app({window("W", {button("Say \"hi\""), button("a=b"), button(" edge"), button("[@e9] x"),
                           button("back\\slash"), button("two\nlines"), button("(None) \u2026 ok"),
                           button("see @e1")})}),
         "application \"A\" window \"W\"\n@e1 button \"Say \\\"hi\\\"\"\n@e2 button \"a=b\"\n"
         "@e3 button \" edge\"\n@e4 button \"[@e9] x\"\n@e5 button \"back\\\\slash\"\n"
         "@e6 button \"two\\nlines\"\n@e7 button (None) \u2026 ok\n@e8 button \"see @e1\""},
        {"a value or a text cannot end its quotes early",
         app({window("W", {node(R::TextField, "F", {}, std::string("x\" id=y")),
                           node(R::StaticText, "1\" \"2"), node(R::StaticText, "3")})}),
         "application \"A\" window \"W\"\n@e1 textfield F val=\"x\\\" id=y\"\n\"1\\\" \\\"2\" \"3\""},
        {"a long value is cut, its mark inside the quotes",
         app({window("W", {node(R::TextField, "F", {}, std::string(45, 'v'))})}),
         "application \"A\" window \"W\"\n@e1 textfield F val=\"" + std::string(40, 'v') + "\u2026\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SnapshotResult full = create_snapshot(c.root, std::string("A"), true, true, false);
        SnapshotResult pruned = create_snapshot(c.root, std::string("A"), true, true, true);
        EXPECT_EQ(pruned.text, c.text);
        EXPECT_EQ(pruned.refs, full.refs);
    }
}

TEST(PrunedSnapshot, ReferencedChainHeadsTheText) {
    // Without -i every element has a reference. The application, its one window and
    // that window's one group still head the text, each with its reference, since each
    // holds everything below; a referenced leaf never joins them.
    using R = Role;
    const struct {
        const char* what;
        AccessibilityNode root;
        std::string text;
    } cases[] = {
        {"a chain of three", with_children(node(R::Application, "A"), {node(R::Window, "W", {node(R::Group, "G", {node(R::Button, "OK"), node(R::Button, "No")})})}),
         "@e1 application \"A\" @e2 window \"W\" @e3 group \"G\"\n@e4 button OK\n@e5 button No"},
        {"a leaf keeps its line", with_children(node(R::Application, "A"), {node(R::Window, "W", {node(R::Button, "OK")})}),
         "@e1 application \"A\" @e2 window \"W\"\n@e3 button OK"},
        {"the chain ends at siblings", with_children(node(R::Application, "A"), {node(R::Window, "W"), node(R::Window, "V")}),
         "@e1 application A\n@e2 window W\n@e3 window V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SnapshotResult full = create_snapshot(c.root, std::nullopt, false, false, false);
        SnapshotResult pruned = create_snapshot(c.root, std::nullopt, false, false, true);
        EXPECT_EQ(pruned.text, c.text);
        EXPECT_EQ(pruned.refs, full.refs);
    }
}

TEST(PrunedSnapshot, ReferencedLabelRidesOnItsField) {
    // A page's label has a reference of its own; drawn on the line of the field it names
    // (before or after it), it keeps its number and its path, and the name is said once.
    // A text naming another text, or a field of another name, keeps its own line.
    using R = Role;
    const AccessibilityNode root = node(
        R::Group, "Form",
        {node(R::StaticText, "Email"), node(R::TextField, "Email"), node(R::Button, "Go"), node(R::StaticText, "Go"),
         node(R::StaticText, "Note"), node(R::StaticText, "Note"), node(R::StaticText, "City"), node(R::TextField, "Town")});
    SnapshotResult full = create_snapshot(root, std::nullopt, false, false, false);
    SnapshotResult pruned = create_snapshot(root, std::nullopt, false, false, true);
    EXPECT_EQ(pruned.refs, full.refs);
    EXPECT_EQ(pruned.text,
              "@e1 group Form\n@e3 textfield Email label=@e2\n@e4 button Go label=@e5\n@e6 statictext Note\n"
              "@e7 statictext Note\n@e8 statictext City\n@e9 textfield Town");
    EXPECT_EQ(pruned.refs.at("e2").path, (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace ovrin
