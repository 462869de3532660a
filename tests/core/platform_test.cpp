#include <gtest/gtest.h>

#include "core/platform.h"

namespace ovrin {

namespace {

// Answers find from a fixed list and nothing else; enough to exercise the default find_one.
class ListPlatform : public Platform {
public:
    Result<std::vector<AccessibilityNode>> found;
    int find_calls = 0;

    Result<AccessibilityNode> tree(const OptApp&, std::optional<std::uint32_t>) override { return unused(); }
    Result<std::vector<AccessibilityNode>> find(const Selector&) override {
        ++find_calls;
        return found;
    }
    Result<ActionResult> perform(const Action&) override { return unused(); }
    Result<AccessibilityNode> focused() override { return unused(); }
    Result<std::vector<AppInfo>> applications() override { return unused(); }
    Result<std::vector<WindowInfo>> windows(const OptApp&) override { return unused(); }
    Result<std::string> text(const OptApp&) override { return unused(); }
    Result<bool> check_permissions() override { return unused(); }
    Result<void> activate(const std::string&) override { return unused(); }
    Result<bool> press(const Selector&) override { return unused(); }
    Result<bool> set_value(const Selector&, const std::string&) override { return unused(); }
    Result<bool> scroll_to_visible(const Selector&) override { return unused(); }
    Result<void> open_application(const std::string&) override { return unused(); }
    Result<bool> move_window(const std::string&, double, double) override { return unused(); }
    Result<bool> resize_window(const std::string&, double, double) override { return unused(); }
    std::string_view platform_name() const override { return "list"; }

private:
    static std::unexpected<Error> unused() { return fail(Error::unsupported("not in this test")); }
};

AccessibilityNode named(const char* name) {
    AccessibilityNode n;
    n.role = Role::Button;
    n.name = name;
    return n;
}

}  // namespace

TEST(PlatformFindOne, DefaultOverFind) {
    ListPlatform p;
    Selector s;
    s.role = Role::Button;

    p.found = std::vector<AccessibilityNode>{named("OK")};
    auto one = p.find_one(s);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->name, "OK");

    p.found = std::vector<AccessibilityNode>{};
    auto none = p.find_one(s);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().code(), "element_not_found");
    EXPECT_EQ(none.error().message(), "element not found: " + debug_string(s));

    p.found = std::vector<AccessibilityNode>{named("a"), named("b"), named("c")};
    auto many = p.find_one(s);
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(many.error().code(), "ambiguous_selector");
    EXPECT_EQ(many.error().message(), "ambiguous selector: found 3 elements matching the query");

    p.found = fail(Error::permission_denied("not trusted"));
    auto err = p.find_one(s);
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(err.error().text, "not trusted");
    EXPECT_EQ(p.find_calls, 4);
}

}  // namespace ovrin
