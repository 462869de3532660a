// The pruned snapshot form that the tool server gives by default: fewer lines, the
// same references at the same paths as the full form.
#include "app/snapshot.h"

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
    // sibling texts share a line.
    EXPECT_EQ(pruned.text,
              "application \"Notes\"\n"
              " window \"Notes\"\n"
              "  [@e1] textfield \"Email\" val=\"a@b\"\n"
              "  [@e2] button \"Send\"\n"
              "  group \"Inset\"\n"
              "  \"Spinner\" \"Spinner\"\n"
              "  statictext \"Total\" val=\"12\"");
    EXPECT_EQ(pruned.refs.at("e2").path, (std::vector<std::size_t>{0, 0, 0, 2, 0}));
}

TEST(PrunedSnapshot, FullTreeKeepsEveryNodeWithARef) {
    // Without -i every node has a reference, so pruning has nothing to leave out.
    const AccessibilityNode root = form();
    SnapshotResult full = create_snapshot(root, std::nullopt, false, false, false);
    SnapshotResult pruned = create_snapshot(root, std::nullopt, false, false, true);
    EXPECT_EQ(pruned.refs, full.refs);
    EXPECT_EQ(std::count(pruned.text.begin(), pruned.text.end(), '\n'), std::count(full.text.begin(), full.text.end(), '\n'));
}

}  // namespace
}  // namespace ovrin
