#include <gtest/gtest.h>

#include "core/node.h"
#include "core/selector.h"

namespace ovrin {

namespace {
AccessibilityNode node(Role role, std::optional<std::string> name, std::optional<std::string> id = std::nullopt) {
    AccessibilityNode n;
    n.role = std::move(role);
    n.name = std::move(name);
    n.id = std::move(id);
    return n;
}
Selector sel(void (*set)(Selector&)) {
    Selector s;
    set(s);
    return s;
}
}  // namespace

TEST(SelectorMatches, Table) {
    struct Case { const char* what; Selector s; AccessibilityNode n; bool expected; };
    const Case cases[] = {
        {"empty selector matches anything", {}, node(Role::Unknown, std::nullopt), true},
        {"role equal", sel([](Selector& s) { s.role = Role::Button; }), node(Role::Button, "x"), true},
        {"role differs", sel([](Selector& s) { s.role = Role::Button; }), node(Role::Link, "x"), false},
        {"free-text role equal", sel([](Selector& s) { s.role = Role::other("toggle"); }),
         node(Role::other("toggle"), std::nullopt), true},
        {"free-text role text differs", sel([](Selector& s) { s.role = Role::other("toggle"); }),
         node(Role::other("toggles"), std::nullopt), false},
        {"free-text never equals fixed", sel([](Selector& s) { s.role = Role::other("button"); }),
         node(Role::Button, std::nullopt), false},
        {"name exact", sel([](Selector& s) { s.name = "Submit"; }), node(Role::Button, "Submit"), true},
        {"name is case-sensitive", sel([](Selector& s) { s.name = "Submit"; }), node(Role::Button, "submit"), false},
        {"name needs a name", sel([](Selector& s) { s.role = Role::Button; s.name = "Submit"; }),
         node(Role::Button, std::nullopt), false},
        {"name_contains lower-cases both", sel([](Selector& s) { s.name_contains = "SUB"; }),
         node(Role::Button, "Submit"), true},
        {"name_contains STRASSE vs Straße", sel([](Selector& s) { s.name_contains = "STRASSE"; }),
         node(Role::StaticText, "Straße"), false},
        {"name_contains Unicode", sel([](Selector& s) { s.name_contains = "ΟΔΟΣ"; }),
         node(Role::StaticText, "η οδος"), true},
        {"empty name_contains needs a name", sel([](Selector& s) { s.name_contains = ""; }),
         node(Role::Button, std::nullopt), false},
        {"empty name_contains on empty name", sel([](Selector& s) { s.name_contains = ""; }),
         node(Role::Button, ""), true},
        {"name and name_contains both hold", sel([](Selector& s) { s.name = "Save As"; s.name_contains = "as"; }),
         node(Role::Button, "Save As"), true},
        {"name holds, name_contains fails", sel([](Selector& s) { s.name = "Save"; s.name_contains = "x"; }),
         node(Role::Button, "Save"), false},
        {"id exact", sel([](Selector& s) { s.id = "login-btn"; }), node(Role::Button, std::nullopt, "login-btn"), true},
        {"id exact case", sel([](Selector& s) { s.id = "Login"; }), node(Role::Button, std::nullopt, "login"), false},
        {"id needs an id", sel([](Selector& s) { s.id = "x"; }), node(Role::Button, "x"), false},
        {"id_contains", sel([](Selector& s) { s.id_contains = "LOGIN"; }), node(Role::Button, std::nullopt, "the-login-btn"), true},
        {"id_contains needs an id", sel([](Selector& s) { s.id_contains = ""; }), node(Role::Button, "x"), false},
        {"controls ignored",
         sel([](Selector& s) { s.app = "Nope"; s.max_depth = 0; s.path = std::vector<std::size_t>{9}; s.index = 7; s.css = "#x"; }),
         node(Role::Button, std::nullopt), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.s.matches(c.n), c.expected) << c.what;
}

TEST(Selector, WithAppReplacesTheApplication) {
    Selector s;
    s.app = "Mail";
    s.name = "Send";
    Selector t = s.with_app(std::string("Safari"));
    EXPECT_EQ(t.app, "Safari");
    EXPECT_EQ(t.name, "Send");
    EXPECT_EQ(s.app, "Mail");
    EXPECT_EQ(Selector{}.with_app("Notes").app, "Notes");
}

TEST(SelectorDebug, RendersEveryField) {
    Selector s;
    s.role = Role::Button;
    s.name = "Submit";
    EXPECT_EQ(debug_string(SelectorChain::single(s)),
              "SelectorChain { selectors: [Selector { app: None, role: Some(Button), name: Some(\"Submit\"), "
              "name_contains: None, id: None, id_contains: None, max_depth: None, path: None, index: None, "
              "css: None }] }");

    Selector full;
    full.app = "Mail";
    full.role = Role::other("toggle");
    full.name = R"(say "hi")";
    full.name_contains = "a\\b";
    full.id = "x\n";
    full.id_contains = "";
    full.max_depth = 4294967295u;
    full.path = std::vector<std::size_t>{0, 3, 12};
    full.index = 18446744073709551615ull;
    full.css = "#go";
    EXPECT_EQ(debug_string(full),
              R"(Selector { app: Some("Mail"), role: Some(Other("toggle")), name: Some("say \"hi\""), )"
              R"(name_contains: Some("a\\b"), id: Some("x\n"), id_contains: Some(""), max_depth: Some(4294967295), )"
              R"(path: Some([0, 3, 12]), index: Some(18446744073709551615), css: Some("#go") })");

    Selector empty_path;
    empty_path.path = std::vector<std::size_t>{};
    EXPECT_NE(debug_string(empty_path).find("path: Some([])"), std::string::npos);

    SelectorChain two{{Selector{}, Selector{}}};
    const std::string one = debug_string(Selector{});
    EXPECT_EQ(debug_string(two), "SelectorChain { selectors: [" + one + ", " + one + "] }");
}

}  // namespace ovrin
