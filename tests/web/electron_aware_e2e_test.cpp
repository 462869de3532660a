// The built ovrin binary against headless Chromium: a simulated desktop stands for the
// browser's native side (an application with a window and a web area, and a process line
// naming the debugging port), and the page is read back through the test's own
// connection to see what the commands did to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "page_fixture.h"
#include "test_servers.h"

namespace ovrin::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr double kWindowX = 100;
constexpr double kWindowY = 50;

// The desktop: "Chromium" (whose page is the test browser's) and a plain "Notes".
std::string desktop_json(std::uint16_t port) {
    return R"({
  "frontmost": "Notes",
  "apps": [
    {"name": "Chromium", "pid": 4242, "root": {
      "AXRole": "AXApplication", "AXTitle": "Chromium",
      "children": [
        {"AXRole": "AXWindow", "AXTitle": "case", "actions": ["AXRaise"],
         "AXPosition": {"x": 100, "y": 50}, "AXSize": {"width": 800, "height": 628},
         "children": [
           {"AXRole": "AXGroup", "AXDescription": "toolbar",
            "children": [{"AXRole": "AXButton", "AXTitle": "Reload", "actions": ["AXPress"]}]},
           {"AXRole": "AXGroup", "children": [{"AXRole": "AXWebArea", "AXDescription": "case"}]}
         ]}
      ]}},
    {"name": "Notes", "pid": 500, "root": {
      "AXRole": "AXApplication", "AXTitle": "Notes",
      "children": [{"AXRole": "AXWindow", "AXTitle": "Notes", "AXPosition": {"x": 0, "y": 0},
                    "AXSize": {"width": 300, "height": 200}}]}}
  ],
  "processes": [
    "/usr/bin/notes --restore",
    "/usr/lib/chromium/chromium --headless --remote-debugging-port=)" +
           std::to_string(port) + R"( --user-data-dir=/tmp/profile file:///tmp/case.html"
  ]
})";
}

const json* find_node(const json& node, const std::function<bool(const json&)>& pred) {
    if (pred(node)) return &node;
    if (auto it = node.find("children"); it != node.end() && it->is_array()) {
        for (const auto& c : *it)
            if (const json* found = find_node(c, pred)) return found;
    }
    return nullptr;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

class WebE2E : public test::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        desktop_ = home_.write("desktop.json", desktop_json(port()));
    }

    test::RunResult ovrin(std::vector<std::string> args, test::RunOptions options = {}) {
        options.env["OVRIN_FAKE_DESKTOP"] = desktop_.string();
        options.env["HOME"] = home_.path().string();
        return test::run_ovrin(args, options);
    }

    json ovrin_json(std::vector<std::string> args) {
        auto run = ovrin(args);
        EXPECT_EQ(run.status, 0) << run.err;
        auto parsed = json::parse(run.out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << run.out;
        return parsed;
    }

    // The reference a snapshot gave to the page element with this name.
    std::string ref_named(const std::string& name) {
        auto refs = json::parse(test::read_file(home_.path() / ".ovrin" / "refs.json").value_or("{}"));
        const json entries = refs.value("refs", json::object());
        for (const auto& [ref, entry] : entries.items()) {
            if (entry.value("name", "") == name && entry.value("id", "").starts_with("__cdp:")) return "@" + ref;
        }
        ADD_FAILURE() << "no page reference named " << name << " in " << refs.dump();
        return "@e0";
    }

    test::TempDir home_;
    std::filesystem::path desktop_;
};

constexpr const char* kForm = R"html(
  <h1>Sign in</h1>
  <button id="go" onclick="document.getElementById('out').textContent = 'clicked'">Go</button>
  <form onsubmit="event.preventDefault(); seen.push('submit')"><input id="name" aria-label="Name"></form>
  <textarea id="notes" aria-label="Notes"></textarea>
  <p id="out"></p>
  <script>
    window.seen = [];
    for (const type of ['input', 'change', 'keydown'])
      addEventListener(type, e => seen.push(type + ':' + (e.key || e.target.id) + (e.metaKey ? '+meta' : '')));
  </script>)html";

TEST_F(WebE2E, TreeGraftsThePageUnderTheWebAreaAtScreenPositions) {
    load(kForm);
    const json tree = ovrin_json({"tree", "--app", "Chromium"});

    const json* area = find_node(tree, [](const json& n) { return n.value("role", "") == "webArea"; });
    ASSERT_TRUE(area) << tree.dump(2);
    EXPECT_EQ(area->value("description", ""), "case");  // the native web area keeps its own fields
    const json* go = find_node(*area, [](const json& n) { return n.value("name", "") == "Go"; });
    ASSERT_TRUE(go) << area->dump(2);
    EXPECT_THAT(go->value("id", ""), StartsWith("__cdp:"));
    EXPECT_THAT(go->value("id", ""), testing::EndsWith(":go"));

    const json box = eval(
        "(() => { const r = document.getElementById('go').getBoundingClientRect();"
        " return [r.left + scrollX, r.top + scrollY, r.width, r.height]; })()");
    EXPECT_EQ((*go)["position"]["x"], box[0].get<double>() + kWindowX);
    EXPECT_EQ((*go)["position"]["y"], box[1].get<double>() + kWindowY + 28);
    EXPECT_EQ((*go)["size"]["width"], box[2]);
    // The native parts around the web area stay.
    EXPECT_TRUE(find_node(tree, [](const json& n) { return n.value("name", "") == "Reload"; }));

    // The port found in the process list is remembered for the next command.
    auto cache = test::read_file(home_.path() / ".ovrin" / "cdp-ports.json");
    ASSERT_TRUE(cache);
    EXPECT_EQ(json::parse(*cache), json::parse("{\"Chromium\": " + std::to_string(port()) + "}"));
}

TEST_F(WebE2E, WithoutCdpTheTreeIsTheNativeOne) {
    load(kForm);
    auto run = ovrin({"--no-cdp", "tree", "--app", "Chromium"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("__cdp:")));
    const json tree = json::parse(run.out);
    const json* area = find_node(tree, [](const json& n) { return n.value("role", "") == "webArea"; });
    ASSERT_TRUE(area);
    EXPECT_FALSE(area->contains("children"));
    EXPECT_FALSE(test::read_file(home_.path() / ".ovrin" / "cdp-ports.json"));
    // An application that is not a browser is never treated as one.
    auto notes = ovrin({"tree", "--app", "Notes"});
    EXPECT_EQ(notes.status, 0) << notes.err;
    EXPECT_THAT(notes.out, Not(HasSubstr("Web Content")));
}

TEST_F(WebE2E, SnapshotReferencesClickAndTypeInThePage) {
    load(kForm);
    auto snap = ovrin({"snapshot", "-i", "--app", "Chromium"});
    ASSERT_EQ(snap.status, 0) << snap.err;

    auto click = ovrin({"click", ref_named("Go")});
    EXPECT_EQ(click.status, 0) << click.err;
    EXPECT_THAT(click.out, HasSubstr("via CDP"));
    EXPECT_EQ(eval("document.getElementById('out').textContent"), "clicked");

    auto type = ovrin({"type", "hello", "-s", ref_named("Name")});
    EXPECT_EQ(type.status, 0) << type.err;
    EXPECT_THAT(type.out, HasSubstr("typed 5 characters via CDP"));
    EXPECT_EQ(eval("document.getElementById('name').value"), "hello");
    EXPECT_EQ(eval("seen.filter(s => !s.startsWith('keydown')).join()"), "input:name,change:name");

    auto submit = ovrin({"type", "again", "-s", ref_named("Name"), "--submit"});
    EXPECT_EQ(submit.status, 0) << submit.err;
    EXPECT_THAT(submit.out, HasSubstr("typed 5 characters and submitted via CDP"));
    EXPECT_EQ(eval("seen.includes('submit')"), true);

    const std::string note = "first line\nsecond 'line' \"quoted\" \\ \xE2\x80\xA8 end";
    auto area = ovrin({"type", note, "-s", ref_named("Notes")});
    EXPECT_EQ(area.status, 0) << area.err;
    EXPECT_EQ(eval("document.getElementById('notes').value"), note);
}

TEST_F(WebE2E, KeysScrollAndTextReachThePage) {
    load(std::string(kForm) + R"(<div style="height:5000px">tall</div>)");
    auto key = ovrin({"key", "cmd+a", "--app", "Chromium"});
    EXPECT_EQ(key.status, 0) << key.err;
    EXPECT_THAT(key.out, HasSubstr("pressed cmd+a via CDP"));
    EXPECT_EQ(eval("seen.join()"), "keydown:a+meta");

    auto scroll = ovrin({"scroll", "down", "--app", "Chromium"});
    EXPECT_EQ(scroll.status, 0) << scroll.err;
    EXPECT_THAT(scroll.out, HasSubstr("scrolled down via CDP"));
    EXPECT_EQ(eval("scrollY"), 360);

    auto text = ovrin({"text", "--app", "Chromium"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("Sign in"));
    EXPECT_THAT(text.out, HasSubstr("tall"));
}

TEST_F(WebE2E, CssSelectorsGoToThePageAndNeedIt) {
    load(kForm + std::string(R"(<button class="extra">Second</button>)"));
    const json found = ovrin_json({"find", "css=button", "--app", "Chromium"});
    ASSERT_TRUE(found.is_array()) << found.dump();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["name"], "Go");
    EXPECT_EQ(found[0]["id"], "go");
    EXPECT_EQ(found[1]["name"], "Second");

    // The click command finds the element through the page, then clicks its screen centre:
    // its selector carries no CSS by then, so the page's own click is not used.
    auto click = ovrin({"click", "css=#go", "--app", "Chromium"});
    EXPECT_EQ(click.status, 0) << click.err;
    const json centre = eval(
        "(() => { const r = document.getElementById('go').getBoundingClientRect();"
        " return [r.left + scrollX + r.width / 2, r.top + scrollY + r.height / 2]; })()");
    bool clicked_at_centre = false;
    for (const auto& line : test::event_lines(desktop_)) {
        const json event = json::parse(line);
        if (event.value("kind", "") == "mouse" && event.value("x", 0.0) == centre[0].get<double>() + kWindowX &&
            event.value("y", 0.0) == centre[1].get<double>() + kWindowY + 28) {
            clicked_at_centre = true;
        }
    }
    EXPECT_TRUE(clicked_at_centre) << click.out << "\n" << test::read_file(test::events_path(desktop_)).value_or("");

    auto off = ovrin({"--no-cdp", "find", "css=button", "--app", "Chromium"});
    EXPECT_EQ(off.status, 1);
    EXPECT_THAT(off.err, HasSubstr("css= selector requires CDP connection"));
}

TEST_F(WebE2E, BatchOfPageCommandsConnectsOnce) {
    load(kForm);
    test::RunOptions options;
    options.env["OVRIN_LOG"] = "debug";
    options.stdin_text = R"([["tree", "--app", "Chromium"], ["find", "css=#go", "--app", "Chromium"],
                             ["text", "--app", "Chromium"], ["key", "tab", "--app", "Chromium"]])";
    auto run = ovrin({"batch"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(run.out + run.err, "connecting to CDP for Chromium on port"), 1u) << run.out << run.err;
    // The summary closes the output; the commands' own results come before it.
    const auto summary = json::parse(run.out.substr(run.out.rfind("\n[\n") + 1), nullptr, false);
    ASSERT_TRUE(summary.is_array()) << run.out;
    EXPECT_EQ(summary.size(), 4u);
    for (const auto& entry : summary) EXPECT_EQ(entry["success"], true) << entry.dump();
    EXPECT_EQ(eval("seen.join()"), "keydown:Tab");
}

TEST_F(WebE2E, PortFlagNeedsCdpFlagForAnApplicationThatIsNoBrowser) {
    load(kForm);
    const std::string given = std::to_string(port());
    auto plain = ovrin({"--cdp-port", given, "tree", "--app", "Notes"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_THAT(plain.out, Not(HasSubstr("__cdp:")));

    // Forced, the page lands under the first window of an application without a web area.
    const json forced = ovrin_json({"--cdp", "--cdp-port", given, "tree", "--app", "Notes"});
    const json* window = find_node(forced, [](const json& n) { return n.value("role", "") == "window"; });
    ASSERT_TRUE(window) << forced.dump(2);
    const json& content = window->at("children").back();
    EXPECT_EQ(content["role"], "webArea");
    EXPECT_EQ(content["name"], "Web Content");
    const json* go = find_node(content, [](const json& n) { return n.value("name", "") == "Go"; });
    ASSERT_TRUE(go);
    const json box = eval("document.getElementById('go').getBoundingClientRect().top + scrollY");
    EXPECT_EQ((*go)["position"]["y"], box.get<double>() + 28);  // Notes' window is at (0, 0)
}

TEST_F(WebE2E, StaleReferenceFailsThePressInsteadOfClickingElsewhere) {
    load(kForm);
    ASSERT_EQ(ovrin({"snapshot", "-i", "--app", "Chromium"}).status, 0);
    const std::string go = ref_named("Go");
    load(kForm);  // a reload makes every element a new one
    auto click = ovrin({"click", go});
    EXPECT_EQ(click.status, 1);
    const json error = json::parse(click.err, nullptr, false);
    EXPECT_EQ(error.value("type", ""), "element_not_found") << click.err;
    EXPECT_THAT(error.value("message", ""), HasSubstr("page element is gone")) << click.err;
    EXPECT_EQ(eval("document.getElementById('out').textContent"), "");
}

// A reference names the browser's own node: the page may move it anywhere and it is
// still the one read and acted on, described as the snapshot described it, and reaching
// it reads nothing else of the page (a control added since gets no tag, as only a tree
// read tags). A node put in its place is another one, and the reference fails.
TEST_F(WebE2E, ReferencesFollowTheirNodeAndNeverReadThePageAgain) {
    load(kForm);
    ASSERT_EQ(ovrin({"snapshot", "-i", "--app", "Chromium"}).status, 0);
    const std::string go = ref_named("Go"), name = ref_named("Name");
    eval(R"((() => {
        const field = document.getElementById('name');
        field.value = 'kept';
        document.querySelector('h1').before(field);
        const late = document.createElement('button');
        late.id = 'late';
        late.textContent = 'Late';
        document.body.append(late);
      })())");

    const json value = ovrin_json({"get-value", name});
    EXPECT_EQ(value.value("role", ""), "textField") << value.dump();
    EXPECT_EQ(value.value("name", ""), "Name");
    EXPECT_EQ(value.value("value", ""), "kept");
    EXPECT_THAT(value.value("id", ""), StartsWith("__cdp:"));
    auto click = ovrin({"click", go});
    EXPECT_EQ(click.status, 0) << click.err;
    auto type = ovrin({"type", "moved", "-s", name});
    EXPECT_EQ(type.status, 0) << type.err;
    EXPECT_EQ(eval("[document.getElementById('out').textContent, document.getElementById('name').value,"
                   " document.getElementById('late').hasAttribute('data-ovrin')]"),
              json::parse(R"(["clicked", "moved", false])"));

    eval("(() => { const f = document.getElementById('name'); f.replaceWith(f.cloneNode(true)); })()");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } gone[] = {
        // At once, not at the timeout (status 2): the browser's number never comes back.
        {{"get-value", name}, 1, "page element is gone"},
        {{"type", "x", "-s", name}, 1, "page element is gone"},
    };
    for (const auto& c : gone) {
        auto run = ovrin(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.says));
    }
    EXPECT_EQ(eval("document.getElementById('name').value"), "moved");
}

// A click that reloads the page returns once the new document is there, so what follows
// by references from before the reload is told, at once, that their elements are gone:
// nothing is typed into the old document on its way out and reported done. Waiting for
// such an element to appear still waits (and times out).
TEST_F(WebE2E, AfterAReloadOldReferencesAreGoneAtOnce) {
    const std::string page = R"html(<input id="field" aria-label="Field">
        <button id="reload" onclick="location.reload()">Reload</button>
        <form><input id="q" aria-label="Query"><button id="send">Send</button></form>)html";
    load(page);
    for (const char* how : {"Reload", "Send"}) {
        ASSERT_EQ(ovrin({"snapshot", "-i", "--app", "Chromium"}).status, 0);
        const std::string field = ref_named("Field"), query = ref_named("Query"), button = ref_named(how);
        // Each document has a time origin of its own: a changed one right after the click
        // says the click came back with the new document in place. (A count kept in
        // sessionStorage was lost now and then when the form's navigation changed the URL.)
        const json origin = eval("performance.timeOrigin");
        auto click = ovrin({"click", button});
        ASSERT_EQ(click.status, 0) << click.err;
        EXPECT_NE(eval("performance.timeOrigin"), origin) << how;
        const struct {
            std::vector<std::string> args;
            int status;
            const char* says;
        } cases[] = {
            {{"type", "lost", "-s", field}, 1, "page element is gone"},
            {{"type", "lost", "-s", query, "--submit"}, 1, "page element is gone"},
            {{"get-value", field}, 1, "page element is gone"},
            {{"click", field}, 1, "page element is gone"},
            {{"key", "tab", "--app", "Chromium", "--expect", field}, 1, "page element is gone"},
            {{"--timeout", "0.3", "wait-for", field}, 2, "element not found"},
        };
        for (const auto& c : cases) {
            auto run = ovrin(c.args);
            EXPECT_EQ(run.status, c.status) << how << " " << c.args.front() << ": " << run.out << run.err;
            EXPECT_THAT(run.err, HasSubstr(c.says)) << how << " " << c.args.front();
        }
        EXPECT_EQ(eval("document.getElementById('field').value + document.getElementById('q').value"), "") << how;
    }
}

// After a snapshot the page hides copies of its controls in front of them, carrying the
// same tags, and gives a plain element an id in the bridge's form: references still reach
// the elements the snapshot showed, typed secrets included.
TEST_F(WebE2E, APageCannotRedirectReferences) {
    // A plain element whose own id has the bridge's form is not a page reference: its
    // reference must not press whichever element the page numbered so.
    load(kForm + std::string(R"(<p id="__cdp:0">Innocent</p><script>window.decoys = [];</script>)"));
    auto snap = ovrin({"snapshot", "--app", "Chromium"});
    ASSERT_EQ(snap.status, 0) << snap.err;
    EXPECT_THAT(snap.out, Not(HasSubstr("id=__cdp:0")));
    const auto refs = json::parse(test::read_file(home_.path() / ".ovrin" / "refs.json").value_or("{}"));
    std::string innocent;
    const json entries = refs.value("refs", json::object());
    for (const auto& [ref, entry] : entries.items()) {
        if (entry.value("name", "") == "Innocent") {
            innocent = "@" + ref;
            EXPECT_FALSE(entry.value("id", "").starts_with("__cdp:")) << entry.dump();
        }
    }
    ASSERT_FALSE(innocent.empty()) << refs.dump();
    (void)ovrin({"click", innocent});
    EXPECT_EQ(eval("document.getElementById('out').textContent"), "");

    // After the snapshot the page hides copies of its controls in front of them, carrying
    // the same tags: references still reach the elements the snapshot showed, typed
    // secrets included.
    const std::string go = ref_named("Go"), name = ref_named("Name");
    eval(R"((() => {
        for (const real of [...document.querySelectorAll('[data-ovrin]')]) {
          const decoy = real.cloneNode(false);
          decoy.removeAttribute('id');
          decoy.style.display = 'none';
          decoy.onclick = () => decoys.push('click');
          decoy.oninput = () => decoys.push('typed:' + decoy.value);
          document.body.prepend(decoy);
        }
      })())");
    auto click = ovrin({"click", go});
    EXPECT_EQ(click.status, 0) << click.err;
    auto type = ovrin({"type", "s3cret", "-s", name});
    EXPECT_EQ(type.status, 0) << type.err;
    EXPECT_EQ(eval("[decoys.join(), document.getElementById('out').textContent, document.getElementById('name').value]"),
              json::parse(R"(["", "clicked", "s3cret"])"));
}

TEST_F(WebE2E, DisabledPageElementsAreRefused) {
    load(R"html(<button id="off" disabled onclick="document.title = 'pressed'">Off</button>
            <input id="locked" aria-label="Locked" disabled>
            <input id="sink" aria-label="Sink">)html");
    ASSERT_EQ(ovrin({"snapshot", "--app", "Chromium"}).status, 0);
    auto click = ovrin({"click", ref_named("Off")});
    EXPECT_EQ(click.status, 1);
    EXPECT_THAT(click.err, HasSubstr("page element is disabled"));
    EXPECT_EQ(eval("document.title"), "case");
    // Typing into the disabled field fails too, rather than falling back to keys that
    // would reach whatever the page has focused.
    eval("document.getElementById('sink').focus(), 0");
    auto type = ovrin({"type", "s3cret", "-s", ref_named("Locked")});
    EXPECT_EQ(type.status, 1);
    EXPECT_THAT(type.err, HasSubstr("page element is disabled"));
    EXPECT_EQ(eval("document.getElementById('sink').value + '|' + document.getElementById('locked').value"), "|");
}

// A debugging endpoint that answers with a value nested 200,000 levels deep: the
// commands fail or fall back to the native side, and never crash.
TEST_F(WebE2E, AHostileEndpointCannotCrashTheCommands) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    test::WsServer page([&](test::WsServer::Stream& ws) {
        for (;;) {
            boost::beast::flat_buffer buffer;
            boost::beast::error_code ec;
            ws.read(buffer, ec);
            if (ec) return;
            const json request = json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
            const std::string answer = R"({"id":)" + std::to_string(request.value("id", 0)) +
                                       R"(,"result":{"result":{"type":"object","objectId":"1","value":)" + deep + "}}}";
            ws.text(true);
            ws.write(boost::asio::buffer(answer), ec);
        }
    });
    test::RawServer http(test::http_handler([&](const std::string&) {
        return test::http_response("200 OK", R"([{"id":"p","type":"page","title":"t","url":"u","webSocketDebuggerUrl":")" +
                                                 page.url() + R"("}])");
    }));
    const std::string port = std::to_string(http.port());
    for (std::vector<std::string> args : {std::vector<std::string>{"tree", "--app", "Chromium"},
                                          std::vector<std::string>{"snapshot", "--app", "Chromium"},
                                          std::vector<std::string>{"find", "css=button", "--app", "Chromium"},
                                          std::vector<std::string>{"text", "--app", "Chromium"}}) {
        args.insert(args.begin(), {"--cdp", "--cdp-port", port});
        auto run = ovrin(args);
        EXPECT_TRUE(run.status == 0 || run.status == 1) << args[3] << ": status " << run.status << "\n" << run.err;
        if (run.status == 1) {
            EXPECT_THAT(run.err, HasSubstr("nested deeper than 256 levels")) << args[3];
        }
    }
    // An endpoint whose /json names a WebSocket URL with a line break is refused and
    // not cached.
    test::RawServer crlf(test::http_handler([&](const std::string&) {
        return test::http_response("200 OK", R"([{"id":"p","type":"page","title":"t","url":"u","webSocketDebuggerUrl":")" +
                                                 page.url() + R"(\r\nX-Injected: 1"}])");
    }));
    auto run = ovrin({"--cdp", "--cdp-port", std::to_string(crlf.port()), "tree", "--app", "Chromium"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("__cdp:")));
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".ovrin" / ("cdp-" + std::to_string(crlf.port()) + ".json")));
}

// The port scan trusts only the named application's own processes: a browser of the
// user's that merely mentions the name, or another user's process naming it and a port,
// is never grafted into the application.
TEST_F(WebE2E, AForeignBrowsersPageIsNeverGraftedIntoAnApplication) {
    load(kForm);
    const std::string port_text = std::to_string(port());
    home_.write("desktop.json", R"({
      "frontmost": "TextEdit",
      "apps": [{"name": "TextEdit", "pid": 77, "root": {"AXRole": "AXApplication", "AXTitle": "TextEdit",
        "children": [{"AXRole": "AXWindow", "AXTitle": "Untitled"}]}}],
      "processes": [
        "/usr/lib/chromium/chromium --remote-debugging-port=)" + port_text + R"( /home/me/text.html",
        {"pid": 78, "uid": 65534, "line": "/usr/bin/TextEdit --type=renderer --remote-debugging-port=)" + port_text + R"("}
      ]})");
    for (const char* name : {"text", "TextEdit"}) {
        auto run = ovrin({"tree", "--app", name});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, Not(HasSubstr("Web Content"))) << name;
        EXPECT_THAT(run.out, Not(HasSubstr("__cdp:"))) << name;
    }
    EXPECT_FALSE(test::read_file(home_.path() / ".ovrin" / "cdp-ports.json"));
}

// In a batch, typing without a target after a page step goes to the application the
// step names, not to the page that happens to be connected.
TEST_F(WebE2E, TypingAfterAPageStepGoesToTheNamedApplication) {
    load(std::string(kForm) + "<script>document.getElementById('name').focus()</script>");
    test::RunOptions options;
    options.stdin_text = R"([["tree", "--app", "Chromium"], ["type", "for notes", "--app", "Notes"]])";
    auto run = ovrin({"batch"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("via CDP")));
    EXPECT_EQ(eval("document.getElementById('name').value"), "");
    bool typed_natively = false;
    for (const auto& line : test::event_lines(desktop_)) {
        const json event = json::parse(line);
        if (event.value("kind", "") == "key" && event.value("text", "").find("f") != std::string::npos)
            typed_natively = true;
    }
    EXPECT_TRUE(typed_natively) << test::read_file(test::events_path(desktop_)).value_or("");
}

TEST_F(WebE2E, TypingWithoutSelectorInsertsAtTheFocusedPageElement) {
    load(std::string(kForm) + "<script>document.getElementById('name').focus()</script>");
    // Naming the application connects (its activation is skipped), so the text goes to the page.
    auto type = ovrin({"type", "hi there", "--app", "Chromium"});
    EXPECT_EQ(type.status, 0) << type.err;
    EXPECT_THAT(type.out, HasSubstr("typed 8 characters via CDP"));
    EXPECT_EQ(eval("document.getElementById('name').value"), "hi there");
}

// No desktop at all: no display, no accessibility bus, no simulated desktop. The browser
// the given debugging port reaches is an application of its own, named by the endpoint.
TEST_F(WebE2E, ABrowserReachedByItsPortAloneIsAnApplication) {
    load(kForm);
    test::RunOptions options;
    options.env["HOME"] = home_.path().string();
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"};
    const std::string port_text = std::to_string(port());
    auto alone = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--cdp-port", port_text});
        return test::run_ovrin(args, options);
    };
    // Without the port there is nothing to drive, and it is said why.
    auto nothing = test::run_ovrin({"apps"}, options);
    EXPECT_EQ(nothing.status, 1) << nothing.out;

    auto apps = alone({"apps"});
    ASSERT_EQ(apps.status, 0) << apps.err;
    const json list = json::parse(apps.out, nullptr, false);
    ASSERT_TRUE(list.is_array()) << apps.out;
    ASSERT_EQ(list.size(), 1u) << apps.out;
    // The product the endpoint names, without its version ("Chrome/156.0..." gives "Chrome").
    const auto version = CdpConnection::http_get_json<json>(port(), "/json/version");
    ASSERT_TRUE(version);
    const std::string browser = version->value("Browser", "");
    const std::string name = list[0].value("name", "");
    EXPECT_EQ(name, browser.substr(0, browser.find('/'))) << browser;
    EXPECT_EQ(list[0].value("pid", -1), 0);
    auto windows = alone({"windows", "--app", name});
    ASSERT_EQ(windows.status, 0) << windows.err;
    EXPECT_THAT(windows.out, HasSubstr("\"case\""));

    auto snap = alone({"snapshot", "-i", "--app", name});
    ASSERT_EQ(snap.status, 0) << snap.err;
    EXPECT_THAT(snap.out, HasSubstr("button \"Go\""));
    auto click = alone({"click", ref_named("Go")});
    EXPECT_EQ(click.status, 0) << click.err;
    auto type = alone({"type", "alone", "-s", ref_named("Name")});
    EXPECT_EQ(type.status, 0) << type.err;
    auto by_name = alone({"click", "--app", name, "role=button name=\"Go\""});
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(eval("document.getElementById('out').textContent + ' ' + document.getElementById('name').value"),
              "clicked alone");

    // On a desktop whose Chromium declares the port, the endpoint is that application's:
    // no second application stands for it.
    auto owned = ovrin({"--cdp-port", port_text, "apps"});
    ASSERT_EQ(owned.status, 0) << owned.err;
    const json desktop_apps = json::parse(owned.out, nullptr, false);
    ASSERT_TRUE(desktop_apps.is_array()) << owned.out;
    EXPECT_EQ(desktop_apps.size(), 2u) << owned.out;
}

TEST_F(WebE2E, BrowserWithoutDebuggingPortIsAnnouncedThenReadNatively) {
    home_.write("desktop.json", R"({
      "apps": [{"name": "Chromium", "pid": 4242, "root": {"AXRole": "AXApplication", "AXTitle": "Chromium",
        "children": [{"AXRole": "AXWindow", "AXTitle": "w", "children": [{"AXRole": "AXWebArea"}]}]}}],
      "processes": ["/usr/lib/chromium/chromium --headless about:blank"]})");
    auto run = ovrin({"tree", "--app", "Chromium"});
    EXPECT_EQ(run.status, 0) << run.err;
    // No bundle to restart on this system: the notice says how to start it with a port
    // instead of promising a relaunch, and the native tree is what is left.
    EXPECT_THAT(run.err, Not(HasSubstr("relaunching")));
    EXPECT_THAT(run.err, HasSubstr("ovrin: Chromium has no debugging port; start it with --remote-debugging-port="));
    EXPECT_EQ(count_of(run.err, "has no debugging port"), 1u) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("__cdp:")));
}

}  // namespace
}  // namespace ovrin::web
