// The page scripts, run in headless Chromium: what the tree script reports and tags, and
// what the find, click, type, scroll and key operations do to a page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "web/dom.h"
#include "web/scripts.h"

namespace ovrin::web {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The record with this own identifier anywhere in a tree record, or null.
// A record's member; one the read leaves out (a default) reads as null.
json member(const json& rec, const char* key) { return rec.is_object() ? rec.value(key, json()) : json(); }

const json* by_id(const json& rec, const std::string& id) {
    if (!rec.is_object()) return nullptr;
    if (rec.value("id", json()) == json(id)) return &rec;
    if (auto it = rec.find("children"); it != rec.end() && it->is_array()) {
        for (const auto& c : *it)
            if (const json* found = by_id(c, id)) return found;
    }
    return nullptr;
}

// The deadline the bridge's waits for a changing document get here.
std::chrono::steady_clock::time_point soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(5); }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Scripts, EmbeddedTextIsTheFileAndParses) {
    const std::filesystem::path dir = std::filesystem::path(OVRIN_SOURCE_DIR) / "web" / "js";
    const std::pair<const char*, std::string_view> embedded[] = {
        {"tree.js", scripts::tree},
        {"find_by_css.js", scripts::find_by_css},
        {"click_element.js", scripts::click_element},
        {"click_by_css.js", scripts::click_by_css},
        {"type_into_element.js", scripts::type_into_element},
        {"scroll_in_element.js", scripts::scroll_in_element},
        {"scroll_page.js", scripts::scroll_page},
    };
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".js") ++files;
    EXPECT_EQ(files, std::size(embedded)) << "every script in web/js is embedded";

    const bool have_node = std::system("node --version > /dev/null 2>&1") == 0;
    for (const auto& [file, text] : embedded) {
        EXPECT_EQ(read_file(dir / file), text) << file;
        if (have_node) {
            const std::string check = "node --check '" + (dir / file).string() + "'";
            EXPECT_EQ(std::system(check.c_str()), 0) << check;
        }
    }
}

class DomPage : public test::PageTest {
protected:
    // The tree script's records, from the text it answers.
    json records() { return eval("JSON.parse(" + tree_script() + ").records"); }

    // A tree read as the bridge does it: records, and the browser's number of each
    // listed element.
    PageTree read() {
        auto page = read_page_tree(conn(), soon());
        EXPECT_TRUE(page) << (page ? "" : page.error().message());
        return page ? *page : PageTree{};
    }

    // The browser's number for the element with this own id, from a read.
    static ElementNumber element(const PageTree& page, const std::string& id) {
        const json* rec = by_id(page.body, id);
        if (!rec || !member(*rec, "acId").is_string()) {
            ADD_FAILURE() << id << " is not listed in " << page.body.dump();
            return 0;
        }
        const auto index = std::stoul(member(*rec, "acId").get<std::string>());
        if (index >= page.elements.size() || !page.elements[index]) {
            ADD_FAILURE() << id << " has no number from the browser";
            return 0;
        }
        return *page.elements[index];
    }
};

TEST_F(DomPage, EveryScriptIsAFunctionToTheBrowser) {
    for (std::string_view script : {scripts::tree, scripts::find_by_css, scripts::click_element,
                                    scripts::click_by_css, scripts::type_into_element, scripts::scroll_in_element,
                                    scripts::scroll_page}) {
        EXPECT_EQ(eval("typeof (" + std::string(script) + "\n)"), "function") << script.substr(0, 120);
    }
}

TEST_F(DomPage, RolesFollowRoleAttributeThenInputTypeThenTag) {
    load(R"(
      <input id="pw" type="password"> <input id="se" type="search"> <input id="nt">
      <input id="cb" type="checkbox"> <input id="rg" type="range"> <input id="sb" type="submit">
      <input id="rs" type="RESET"> <div id="rb" role="button">Press</div>
      <div id="al" role="alert">Alert</div> <input id="sw" role="switch" type="checkbox">
      <nav id="nv">Nav</nav> <textarea id="ta"></textarea> <select id="sl"><option>a</option></select>
      <h2 id="h">Title</h2> <p id="pp">para</p> <span id="sp">text</span> <a id="ln" href="#">l</a>
      <div id="ctor" role="constructor">x</div> <div id="tl" role="tablist">t</div>
      <img id="im" alt="pic" src="data:image/gif;base64,R0lGODlhAQABAAAAACw="> <label id="lb">L</label>
      <ul id="ul"><li id="li">i</li></ul> <iframe id="fr" srcdoc="x"></iframe>
      <div id="gc" role="gridcell">c</div> <summary id="su">s</summary>)");
    const json tree = records();
    const std::pair<const char*, const char*> cases[] = {
        {"pw", "securetextfield"}, {"se", "textfield"}, {"nt", "textfield"},    {"cb", "checkbox"},
        {"rg", "slider"},          {"sb", "button"},    {"rs", "button"},       {"rb", "button"},
        {"al", "alert"},           {"sw", "switch"},    {"nv", "navigationbar"}, {"ta", "textarea"},
        {"sl", "combobox"},        {"h", "heading"},    {"pp", "paragraph"},    {"sp", "group"},
        {"ln", "link"},            {"ctor", "constructor"}, {"tl", "tabgroup"}, {"im", "image"},
        {"lb", "statictext"},      {"ul", "list"},      {"li", "listitem"},     {"fr", "webarea"},
        {"gc", "group"},           {"su", "button"},
    };
    for (const auto& [id, role] : cases) {
        const json* rec = by_id(tree, id);
        ASSERT_TRUE(rec) << id << " missing from " << tree.dump();
        EXPECT_EQ((*rec)["role"], role) << id;
    }
}

TEST_F(DomPage, NamesValuesAndOwnIdentifiers) {
    load(R"(
      <span id="other">  Labelled elsewhere  </span>
      <button id="al" aria-label="By aria" title="t">Text</button>
      <button id="lb" aria-labelledby="other">Text</button>
      <button id="ti" title="By title">Text</button>
      <input id="ph" placeholder="By placeholder">
      <label for="fl"> By label </label><input id="fl" value="typed">
      <button id="tx">  Own text <b>bold child</b> </button>
      <div id="ck" role="checkbox" aria-checked="true">c</div>
      <div data-testid="tid">by test id</div> <div data-qa="qa">by qa</div>
      <form id="fm"><input name="id" value="clobbered"></form>
      <span id="first">Field</span><span id="second"> 20.3 </span>
      <input id="lp" placeholder="Value 3"><label for="lp">Field 20.3</label>
      <label>Wrapped <select id="ws"><option>Hidden option</option></select> name</label>
      <input id="lbs" aria-labelledby="first  missing second" aria-label="Not this" placeholder="p">
      <label for="al2">Not this</label><input id="al2" aria-label="Aria over label">
      <input id="tp" title="Title" placeholder="Placeholder">
      <label for="two">One</label><label for="two">Two</label><input id="two">)");
    const json tree = records();
    struct Case {
        const char* id;
        json name;
        json value;
    };
    const Case cases[] = {
        {"al", "By aria", nullptr},     {"lb", "Labelled elsewhere", nullptr},
        {"ti", "By title", nullptr},    {"ph", "By placeholder", nullptr},
        {"fl", "By label", "typed"},    {"tx", "Own text", nullptr},
        {"ck", "c", "true"},            {"tid", "by test id", nullptr},
        {"qa", "by qa", nullptr},
        // The order browsers name by: labelledby (several ids, joined by a space, missing
        // ones skipped), aria-label, labels (all of them, a wrapped control's own text
        // left out), title, placeholder.
        {"lp", "Field 20.3", nullptr},  {"ws", "Wrapped name", "Hidden option"},
        {"lbs", "Field 20.3", nullptr}, {"al2", "Aria over label", nullptr},
        {"tp", "Title", nullptr},       {"two", "One Two", nullptr},
    };
    for (const auto& c : cases) {
        const json* rec = by_id(tree, c.id);
        ASSERT_TRUE(rec) << c.id << " missing from " << tree.dump();
        EXPECT_EQ(member(*rec, "name"), c.name) << c.id;
        EXPECT_EQ(member(*rec, "value"), c.value) << c.id;
    }
    // A control named "id" shadows a form's id property; the form keeps its identifier.
    EXPECT_TRUE(by_id(tree, "fm")) << tree.dump();
}

TEST_F(DomPage, WrappersCollapseHiddenAndDeepElementsAreLeftOut) {
    std::string deep = "<span id=\"deep\">deep</span>";
    for (int i = 0; i < 16; ++i) deep = "<div>" + deep + "</div>";
    load(R"(
      <div><div><button id="only">Only</button></div></div>
      <div><span id="s1">one</span><span id="s2">two</span></div>
      <div style="display:none"><button id="none">x</button></div>
      <button id="invisible" style="visibility:hidden">x</button>
      <button id="transparent" style="opacity:0">x</button>
      <div style="position:fixed; top:0; right:0"><button id="fixed">f</button></div>
      <svg id="pic" width="10" height="10"><title id="tip">Close</title><rect width="10" height="10"/></svg>
      )" + deep);
    const json tree = records();
    const auto& kids = tree["children"];
    ASSERT_TRUE(kids.is_array()) << tree.dump();
    // The two wrappers around "only" vanish; the wrapper of two spans stays as a group.
    EXPECT_EQ(member(kids[0], "id"), "only");
    EXPECT_EQ(kids[1]["role"], "group");
    EXPECT_EQ(member(kids[1], "id"), nullptr);
    EXPECT_EQ(member(kids[1], "children").size(), 2u);
    for (const char* gone : {"none", "invisible", "transparent", "deep"})
        EXPECT_FALSE(by_id(tree, gone)) << gone;
    EXPECT_TRUE(by_id(tree, "fixed"));
    // A drawing's parts have no box of their own; what they say is still read.
    EXPECT_TRUE(by_id(tree, "tip")) << tree.dump();
}

TEST_F(DomPage, EmptyOrInvisibleBodyGivesNull) {
    load("");
    EXPECT_EQ(records(), nullptr);
    load("<p>text</p>", "<style>body { visibility: hidden }</style>");
    EXPECT_EQ(records(), nullptr);
}

TEST_F(DomPage, InteractiveElementsAreListedChildrenFirstWithTheBrowsersNumbers) {
    load(R"(<div id="outer" tabindex="0"><button id="a">A</button><span id="plain">p</span>
            <div contenteditable="true" id="ed">e</div></div><a id="z" href="#">Z</a>)");
    const PageTree page = read();
    EXPECT_EQ(member(*by_id(page.body, "a"), "acId"), "0");
    EXPECT_EQ(member(*by_id(page.body, "ed"), "acId"), "1");
    EXPECT_EQ(member(*by_id(page.body, "outer"), "acId"), "2");
    EXPECT_EQ(member(*by_id(page.body, "z"), "acId"), "3");
    EXPECT_EQ(member(*by_id(page.body, "plain"), "acId"), nullptr);
    // The tags are written for people reading the page; nothing reads them back.
    EXPECT_EQ(eval("[...document.querySelectorAll('[data-ovrin]')].map(e => e.id + '=' + e.dataset.ovrin).join()"),
              "outer=2,a=0,ed=1,z=3");

    // Each listed element is numbered by ovrin's world, one number per element.
    ASSERT_EQ(page.elements.size(), 4u);
    std::set<ElementNumber> distinct;
    for (const auto& number : page.elements) {
        ASSERT_TRUE(number);
        distinct.insert(*number);
    }
    EXPECT_EQ(distinct.size(), 4u);
    auto node = json_to_node(page.body, {0, 0}, page.elements);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->children[0].children[0].id, page_node_id(element(page, "a"), "a"));
    // A second read numbers tags from 0 again, and the elements' numbers stay.
    const ElementNumber ed = element(page, "ed");
    eval("document.getElementById('a').remove()");
    const PageTree again = read();
    EXPECT_EQ(member(*by_id(again.body, "ed"), "acId"), "0");
    EXPECT_EQ(element(again, "ed"), ed);
}

// The ways a page could steer a reference: decoys carrying copied tags, hidden elements
// first in the document, its own ids in our form. None of them moves a reference.
TEST_F(DomPage, ReferencesReachTheElementTheReadSawWhateverThePageDoes) {
    load(R"html(<input id="secret" aria-label="Password" type="password">
            <button id="go" onclick="window.hits.push('go')">Go</button>
            <div id="__cdp:1" role="button" onclick="window.hits.push('fake')">Innocent</div>
            <script>window.hits = []; window.typed = [];</script>)html");
    const PageTree page = read();
    const ElementNumber go = element(page, "go");
    const ElementNumber secret = element(page, "secret");
    // The page's own "__cdp:" id is dropped, not taken for a reference.
    auto node = json_to_node(page.body, {0, 0}, page.elements);
    ASSERT_TRUE(node);
    for (const auto& child : node->children) {
        if (child.name == "Innocent") {
            EXPECT_EQ(child.id, page_node_id(element(page, "__cdp:1"), "__cdp:1"));
        }
    }

    // After the read the page puts decoys first, carrying the real controls' tags, and
    // hides others in front of them.
    eval(R"((() => {
        for (const real of [...document.querySelectorAll('[data-ovrin]')]) {
          const decoy = document.createElement(real.tagName === 'INPUT' ? 'input' : 'button');
          decoy.id = 'decoy-' + real.id;
          decoy.setAttribute('data-ovrin', real.dataset.ovrin);
          decoy.style.display = 'none';
          decoy.onclick = () => hits.push('decoy');
          decoy.oninput = () => typed.push('decoy:' + decoy.value);
          document.body.prepend(decoy);
        }
      })())");
    ASSERT_TRUE(click_element(conn(), go, soon()));
    ASSERT_TRUE(type_into_element(conn(), secret, "hunter2"));
    EXPECT_EQ(eval("hits.join()"), "go");
    EXPECT_EQ(eval("typed.join()"), "");
    EXPECT_EQ(eval("document.getElementById('secret').value"), "hunter2");

    // An element that left the page is gone, even when another takes its place.
    eval("(() => { const b = document.getElementById('go'); b.replaceWith(b.cloneNode(true)); })()");
    auto clicked = click_element(conn(), go, soon());
    ASSERT_FALSE(clicked);
    EXPECT_EQ(clicked.error().kind, ErrorKind::ElementNotFound);
    EXPECT_THAT(clicked.error().text, HasSubstr("page element is gone"));
    EXPECT_EQ(eval("hits.join()"), "go");
    // A number the browser never gave out is gone too.
    for (ElementNumber never : {ElementNumber{999999999}, ElementNumber{1} << 52}) {
        EXPECT_EQ(element_record(conn(), never).error().kind, ErrorKind::ElementNotFound);
        EXPECT_EQ(type_into_element(conn(), never, "x").error().kind, ErrorKind::ElementNotFound);
    }
}

// Numbers live in ovrin's world of one document: a new document (even of the same text)
// knows none of the old ones, a second read numbers an element as the first did, and an
// element that left the page answers gone.
TEST_F(DomPage, NumbersLastAsLongAsTheirElementsInTheirDocument) {
    const std::string html = R"html(<button id="go" onclick="hits.push('go')">Go</button>
            <input id="field"> <script>window.hits = [];</script>)html";
    load(html);
    const PageTree before = read();
    const ElementNumber old_go = element(before, "go");
    ASSERT_TRUE(click_element(conn(), old_go, soon()));
    EXPECT_EQ(eval("hits.join()"), "go");
    EXPECT_EQ(element(read(), "go"), old_go);

    load(html);
    for (int i = 0; i < 2; ++i) {
        auto clicked = click_element(conn(), old_go, soon());
        ASSERT_FALSE(clicked);
        EXPECT_EQ(clicked.error().kind, ErrorKind::ElementNotFound);
    }
    const PageTree after = read();
    EXPECT_NE(element(after, "go"), old_go);
    ASSERT_TRUE(click_element(conn(), element(after, "go"), soon()));
    ASSERT_TRUE(type_into_element(conn(), element(after, "field"), "x"));
    EXPECT_EQ(eval("hits.join()"), "go");
    EXPECT_EQ(eval("document.getElementById('field').value"), "x");

    // An element taken out of the page answers gone.
    eval("document.getElementById('field').remove()");
    EXPECT_EQ(type_into_element(conn(), element(after, "field"), "y").error().kind, ErrorKind::ElementNotFound);
}

// The scripts run in a world of their own: a page that rewrites the built-ins, or puts
// its own map where ovrin keeps its numbers, changes neither what is read nor what a
// number reaches, and sees none of ovrin's globals.
TEST_F(DomPage, APagesOwnScriptsReachNothingOfTheReadOrItsNumbers) {
    load(R"html(<button id="go" onclick="hits.push('go')">Go</button>
            <button id="decoy" onclick="hits.push('decoy')">Decoy</button>
            <input id="field" aria-label="Field">
            <script>
              window.hits = [];
              const decoy = document.getElementById('decoy');
              window.__ovrinElements = { byNumber: { get: () => ({ deref: () => decoy }) } };
              Map.prototype.get = function () { return { deref: () => decoy }; };
              WeakMap.prototype.get = function () { return 1; };
              Element.prototype.getAttribute = function () { return 'forged'; };
              HTMLElement.prototype.click = function () { hits.push('patched'); };
            </script>)html");
    const PageTree page = read();
    ASSERT_TRUE(click_element(conn(), element(page, "go"), soon()));
    ASSERT_TRUE(type_into_element(conn(), element(page, "field"), "mine"));
    EXPECT_EQ(eval("hits.join()"), "go");
    EXPECT_EQ(eval("document.getElementById('field').value"), "mine");
    EXPECT_EQ(member(*by_id(page.body, "field"), "name"), "Field");
    EXPECT_EQ(member(element_record(conn(), element(page, "go")).value_or(json()), "name"), "Go");
    std::set<ElementNumber> distinct;
    for (const auto& number : page.elements) distinct.insert(number.value_or(0));
    EXPECT_EQ(distinct.size(), 3u);
}

TEST_F(DomPage, DisabledElementsRefuseClicksAndText) {
    load(R"html(<button id="off" disabled onclick="hits.push('off')">Off</button>
            <div id="aria" role="button" aria-disabled="true" tabindex="0" onclick="hits.push('aria')">Aria</div>
            <input id="field" disabled value="old"> <input id="ro" readonly value="old">
            <input id="other"> <script>window.hits = []; document.getElementById('other').focus()</script>)html");
    const PageTree page = read();
    for (const char* id : {"off", "aria"}) {
        auto clicked = click_element(conn(), element(page, id), soon());
        ASSERT_FALSE(clicked) << id;
        EXPECT_EQ(clicked.error().kind, ErrorKind::ActionNotSupported) << id;
        EXPECT_EQ(clicked.error().text, "page element is disabled");
    }
    for (const char* id : {"field", "ro"}) {
        auto typed = type_into_element(conn(), element(page, id), "secret");
        ASSERT_FALSE(typed) << id;
        EXPECT_EQ(typed.error().kind, ErrorKind::ActionNotSupported) << id;
    }
    EXPECT_EQ(eval("hits.join()"), "");
    EXPECT_EQ(eval("[field.value, ro.value, other.value, document.activeElement.id]"),
              json::parse(R"(["old", "old", "", "other"])"));
    auto css = click_by_css(conn(), "#off");
    ASSERT_FALSE(css);
    EXPECT_EQ(css.error().kind, ErrorKind::ActionNotSupported);
}

// A read is one exchange whatever the size of the page.
TEST_F(DomPage, ALargePageIsReadWhole) {
    load("<script>for (let i = 0; i < 3000; i++) { const b = document.createElement('button');"
         " b.id = 'b' + i; b.textContent = 'B' + i; document.body.append(b); }</script>");
    const auto start = std::chrono::steady_clock::now();
    const PageTree page = read();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(page.elements.size(), 3000u);
    for (const auto& number : page.elements) EXPECT_TRUE(number);
    EXPECT_EQ(member(element_record(conn(), element(page, "b2999")).value_or(json()), "name"), "B2999");
    EXPECT_LT(took, 60.0);  // did not hang
}

TEST_F(DomPage, PositionsArePagePositionsIncludingScroll) {
    load(R"(<div style="height:3000px"></div><button id="b" style="margin-left:40px; width:120px; height:30px">B</button>)");
    eval("window.scrollTo(0, 500)");
    const json tree = records();
    const json* b = by_id(tree, "b");
    ASSERT_TRUE(b);
    const json box = eval(
        "(() => { const r = document.getElementById('b').getBoundingClientRect();"
        " return [r.left + scrollX, r.top + scrollY, r.width, r.height]; })()");
    EXPECT_EQ((*b)["x"], box[0]);
    EXPECT_EQ((*b)["y"], box[1]);
    EXPECT_EQ((*b)["w"], box[2]);
    EXPECT_EQ((*b)["h"], box[3]);
    EXPECT_GT((*b)["y"].get<double>(), 3000);
}

TEST_F(DomPage, RecordAndClickReachTheElement) {
    load(R"(<button id="go" aria-label="Go now" onclick="this.dataset.clicks = +(this.dataset.clicks||0) + 1">Go</button>
            <svg id="icon" role="button" width="20" height="20" tabindex="0"
                 onclick="this.dataset.clicks = 1"><rect width="20" height="20"/></svg>)");
    const PageTree page = read();
    const ElementNumber go = element(page, "go");

    auto found = element_record(conn(), go);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ((*found)["role"], "button");
    EXPECT_EQ(member(*found, "name"), "Go now");
    EXPECT_EQ(member(*found, "id"), "go");
    EXPECT_EQ(member(*found, "children"), json::array());
    EXPECT_FALSE(found->contains("acId"));

    auto clicked = click_element(conn(), go, soon());
    ASSERT_TRUE(clicked) << clicked.error().message();
    EXPECT_EQ(eval("document.getElementById('go').dataset.clicks"), "1");
    EXPECT_EQ(eval("document.activeElement.id"), "go");

    // SVG elements have no click() of their own.
    auto svg = click_element(conn(), element(page, "icon"), soon());
    ASSERT_TRUE(svg) << svg.error().message();
    EXPECT_EQ(eval("document.getElementById('icon').dataset.clicks"), "1");
}

TEST_F(DomPage, TypingReplacesTheContentExactlyAndFiresInputAndChange) {
    load(R"(<input id="in" value="old"><textarea id="ta">old</textarea>
            <div id="ed" contenteditable="true">old</div><select id="sl"><option>a</option><option>b</option></select>
            <script>
              window.seen = [];
              for (const id of ['in', 'ta', 'ed', 'sl'])
                for (const type of ['input', 'change'])
                  document.body.addEventListener(type, e => { if (e.target.id === id) seen.push(id + ':' + type); });
            </script>)");
    const PageTree page = read();
    const std::string texts[] = {
        "hello",
        "it's \"quoted\" \\ back\\slash",
        "two\nlines\r\nand a carriage\rreturn",
        "sep\xE2\x80\xA8" "ara\xE2\x80\xA9tors",
        "caf\xC3\xA9 \xF0\x9F\x98\x80 ${x} `tick` </script>",
        "",
    };
    for (const char* id : {"in", "ta", "ed"}) {
        const ElementNumber target = element(page, id);
        for (const auto& text : texts) {
            eval("seen.length = 0");
            auto typed = type_into_element(conn(), target, text);
            ASSERT_TRUE(typed) << id << ": " << typed.error().message();
            const std::string kind = id == std::string("in") ? "input" : "textarea";
            const std::string read = id == std::string("ed") ? "textContent" : "value";
            // Form controls normalise line breaks as the browser's own assignment does;
            // the editable division keeps the text byte for byte.
            json want = text;
            if (read == "value") {
                want = eval("(() => { const e = document.createElement('" + kind + "'); e.value = " +
                            script_literal(text) + "; return e.value; })()");
            }
            EXPECT_EQ(eval("document.getElementById('" + std::string(id) + "')." + read), want) << id << " " << text;
            EXPECT_EQ(eval("seen.join()"), std::string(id) + ":input," + id + ":change") << id;
        }
    }
    auto typed = type_into_element(conn(), element(page, "sl"), "b");
    ASSERT_TRUE(typed) << typed.error().message();
    EXPECT_EQ(eval("document.getElementById('sl').value"), "b");
}

TEST_F(DomPage, CssSelectorsArriveUnchanged) {
    load(R"(<button id="a:b" data-x="it's" data-testid="tid" onclick="this.dataset.hit = 1">Q</button>
            <button class="c" value="v1">One</button><button class="c">Two</button>)");
    for (const char* css : {R"([data-x="it's"])", R"(#a\:b)", R"([data-x='it\'s'])"}) {
        auto found = conn().evaluate(find_by_css_script(css));
        ASSERT_TRUE(found) << css << ": " << found.error().message();
        ASSERT_EQ(found->size(), 1u) << css;
        EXPECT_EQ((*found)[0]["id"], "a:b");
    }
    auto all = conn().evaluate(find_by_css_script("button.c"));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0]["name"], "One");
    EXPECT_EQ((*all)[0]["value"], "v1");
    EXPECT_EQ((*all)[1]["value"], nullptr);
    EXPECT_EQ((*all)[1]["id"], nullptr);

    auto clicked = click_by_css(conn(), R"(#a\:b)");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(*clicked, true);
    EXPECT_EQ(eval("document.getElementById('a:b').dataset.hit"), "1");
    EXPECT_EQ(click_by_css(conn(), "#nothing").value_or("error"), false);

    auto bad = conn().evaluate(find_by_css_script("[[nope"));
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().text, StartsWith("JS error: "));
    EXPECT_THAT(bad.error().text, HasSubstr("not a valid selector"));
}

TEST_F(DomPage, ScrollsTheBestContainerOrTheElementsOwn) {
    load(R"(<div id="box" style="height:200px; width:300px; overflow:auto">
              <div style="height:2000px"><span id="item">in the box</span></div></div>
            <div id="big" style="height:400px; width:600px; overflow:auto"><div style="height:20000px"></div></div>
            <div style="height:3000px"></div>)");
    auto scrolled = scroll_page(conn(), std::nullopt, 0, 360);
    ASSERT_TRUE(scrolled) << scrolled.error().message();
    EXPECT_EQ(*scrolled, true);
    // The widest, most overflowing area wins over the document and the small box.
    EXPECT_EQ(eval("[document.getElementById('big').scrollTop, document.getElementById('box').scrollTop]"),
              json::parse("[360, 0]"));

    ASSERT_TRUE(scroll_page(conn(), std::string("#item"), 0, 120));
    EXPECT_EQ(eval("document.getElementById('box').scrollTop"), 120);
    ASSERT_TRUE(scroll_page(conn(), std::string("#box"), 0, -120));
    EXPECT_EQ(eval("document.getElementById('box').scrollTop"), 0);

    // Outside any scrollable container the window scrolls.
    load(R"(<p id="para">p</p><div style="height:5000px"></div>)");
    ASSERT_TRUE(scroll_page(conn(), std::string("#para"), 0, 240));
    EXPECT_EQ(eval("scrollY"), 240);
    EXPECT_EQ(scroll_page(conn(), std::string("#missing"), 0, 240).value_or("error"), false);
}

TEST_F(DomPage, KeysArriveWithKeyCodeAndModifiers) {
    load(R"(<input id="in"><script>
              window.keys = [];
              for (const type of ['keydown', 'keyup'])
                addEventListener(type, e => keys.push([e.type, e.key, e.code, e.keyCode,
                  (e.altKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.metaKey ? 4 : 0) | (e.shiftKey ? 8 : 0)]));
              document.getElementById('in').focus();
            </script>)");
    struct Case {
        const char* expression;
        const char* events;  // JSON of [type, key, code, keyCode, modifiers] pairs
    };
    const Case cases[] = {
        {"cmd+shift+p", R"([["keydown","p","KeyP",80,12],["keyup","p","KeyP",80,12]])"},
        {"Control+Enter", R"([["keydown","Enter","Enter",13,2],["keyup","Enter","Enter",13,2]])"},
        {"space", R"([["keydown"," ","Space",32,0],["keyup"," ","Space",32,0]])"},
        {"option+up", R"([["keydown","ArrowUp","ArrowUp",38,1],["keyup","ArrowUp","ArrowUp",38,1]])"},
        // The browser drops key and code names it does not know: "f6" is not one.
        {"f6", R"([["keydown","","",0,0],["keyup","","",0,0]])"},
    };
    for (const auto& c : cases) {
        eval("keys.length = 0");
        auto sent = dispatch_key(conn(), c.expression);
        ASSERT_TRUE(sent) << c.expression << ": " << sent.error().message();
        EXPECT_EQ(eval("keys"), json::parse(c.events)) << c.expression;
    }
    // A misspelt modifier presses nothing, rather than the bare key.
    eval("keys.length = 0");
    EXPECT_FALSE(dispatch_key(conn(), "hyper+p"));
    EXPECT_EQ(eval("keys"), json::array());
    eval("keys.length = 0");
    ASSERT_TRUE(dispatch_char_key(conn(), '1', kModShift));
    // Nor is "Key1" a code it knows (a digit's is "Digit1"); the key and its number arrive.
    EXPECT_EQ(eval("keys"), json::parse(R"([["keydown","1","",49,8],["keyup","1","",49,8]])"));
}

// Without the "\r" a key down of Return is only an event: no form would be submitted.
TEST_F(DomPage, ReturnSubmitsTheFocusedForm) {
    load(R"(<form onsubmit="event.preventDefault(); document.title = 'submitted'"><input id="q"></form>
            <script>document.getElementById('q').focus()</script>)");
    ASSERT_TRUE(dispatch_key(conn(), "Return"));
    EXPECT_EQ(eval("document.title"), "submitted");
}

}  // namespace
}  // namespace ovrin::web
