// The ovrin binary against programs nobody here wrote, one per toolkit, on the virtual
// desktop: each is listed under its name, read whole (as many objects as pyatspi reads
// of it), driven by reference and by name with an effect read back from the program, and
// still running afterwards. Qt 5: kcalc; Qt 6: qt6ct; GTK 4: gtk4-demo (gtk4-widget-factory of GTK
// 4.8 never offers itself to the registry: it joins the bus and sends events but never
// embeds its root); Firefox ESR; Chromium's own tree beside the page bridge. Each
// program is started once for this test program.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_env.h"
#include "process/process.h"
#include "search_compare.h"
#include "support/temp_dir.h"

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::eventually;
using test::Program;
using test::VirtualDesktop;

sys::ToolRun ovrin(std::vector<std::string> args) {
    args.insert(args.begin(), {OVRIN_BINARY, "--compact"});
    return sys::run_process(args, std::nullopt, true);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The tree of an application as the binary prints it, JSON null when it printed none.
json tree_of(const std::string& app, std::vector<std::string> options = {}) {
    options.insert(options.end(), {"tree", "--app", app});
    return json::parse(ovrin(options).out, nullptr, false);
}

// What a reader saw of one application: how many objects, how often each name and
// each role.
struct Census {
    long count = -1;
    std::map<std::string, long> names;
    std::map<std::string, long> roles;
};

Census census_of(const json& root) {
    Census c;
    c.count = 0;
    std::vector<const json*> todo{&root};
    while (!todo.empty()) {
        const json* node = todo.back();
        todo.pop_back();
        ++c.count;
        if (const std::string name = node->value("name", ""); !name.empty()) ++c.names[name];
        ++c.roles[node->value("role", "")];
        if (node->contains("children"))
            for (const json& kid : (*node)["children"]) todo.push_back(&kid);
    }
    return c;
}

// What pyatspi reads of the application with this process id (each object once, under
// its AT-SPI role name); a count of -1 when it cannot say.
Census pyatspi_census(pid_t pid) {
    static const char* kWalk = R"py(
import json, re, sys, pyatspi
pid = int(sys.argv[1])
# The names as a user reads them: no widget class names, no padding, a button's label
# once (GTK 4.8 names a button "9 9" or "_Close Close").
def shown(name):
    name = name.strip(" \t")
    if re.fullmatch(r"(Gtk|Adw|Qt)[A-Z][A-Za-z0-9]*", name):
        return ""
    words = name.split(" ")
    half = len(words) // 2
    if len(words) % 2 == 0 and words[:half] == [w.replace("_", "") for w in words[half:]] or \
       len(words) % 2 == 0 and [w.replace("_", "") for w in words[:half]] == words[half:]:
        return " ".join(words[half:])
    return name
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        seen, todo, names, roles = set(), [(app, 0)], {}, {}
        while todo:
            node, depth = todo.pop()
            if node is None or hash(node) in seen:
                continue
            seen.add(hash(node))
            name = shown(node.name)
            if name:
                names[name] = names.get(name, 0) + 1
            role = node.getRoleName()
            # A plain widget shown as a top level (Qt 6 gives it "filler") is the
            # program's window, as a user sees it.
            if depth == 1 and role == "filler":
                role = "frame"
            roles[role] = roles.get(role, 0) + 1
            todo.extend((child, depth + 1) for child in node)
        print(json.dumps({"count": len(seen), "names": names, "roles": roles}))
        break
)py";
    const sys::ToolRun run = sys::run_process({"/usr/bin/python3", "-c", kWalk, std::to_string(pid)}, std::nullopt, true);
    const json out = json::parse(run.out, nullptr, false);
    Census c;
    if (run.exit_status != 0 || !out.is_object()) return c;
    c.count = out.value("count", -1L);
    c.names = out.value("names", std::map<std::string, long>{});
    c.roles = out.value("roles", std::map<std::string, long>{});
    return c;
}

// The tree the binary prints of an application holds what pyatspi reads of it: as many
// objects, every name pyatspi reads (as often), and as many of each role for the roles
// that have one meaning on both sides. A program still building its windows (a browser
// after its start) differs from one read to the next, and a page can name a field after
// it has counted it: both are read again, a few times, until they agree.
bool names_agree(const Census& ours, const Census& theirs) {
    for (const auto& [name, times] : theirs.names) {
        const auto found = ours.names.find(name);
        if (found == ours.names.end() || found->second < times) return false;
    }
    return true;
}

void expect_as_pyatspi_reads(const std::string& app, pid_t pid, std::vector<std::string> options = {}) {
    Census ours, theirs;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(500ms);
        ours = census_of(tree_of(app, options));
        theirs = pyatspi_census(pid);
        if (theirs.count < 0 || (ours.count == theirs.count && names_agree(ours, theirs))) break;
    }
    if (theirs.count < 0) {
        GTEST_SKIP() << "pyatspi could not read the program (python3-pyatspi)";
    }
    EXPECT_EQ(ours.count, theirs.count);
    for (const auto& [name, times] : theirs.names) {
        const auto found = ours.names.find(name);
        EXPECT_GE(found == ours.names.end() ? 0 : found->second, times) << "name \"" << name << "\"";
    }
    const std::pair<const char*, std::vector<const char*>> same_role[] = {
        {"button", {"push button", "toggle button"}},
        {"checkBox", {"check box"}},
        {"comboBox", {"combo box"}},
        {"tab", {"page tab"}},
        {"link", {"link"}},
        {"heading", {"heading"}},
        {"webArea", {"document web"}},
        {"window", {"frame", "dialog", "window"}},
        {"dialog", {"alert"}},
    };
    for (const auto& [role, atspi_roles] : same_role) {
        long expected = 0;
        for (const char* r : atspi_roles)
            if (auto it = theirs.roles.find(r); it != theirs.roles.end()) expected += it->second;
        const auto found = ours.roles.find(role);
        EXPECT_EQ(found == ours.roles.end() ? 0 : found->second, expected) << "role " << role;
    }
}

// The reference a snapshot gave the first line that holds `part` (a role and a quoted
// name); empty when none.
std::string reference_of(const std::string& snapshot, std::string_view part) {
    std::istringstream lines(snapshot);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("[@e");
        if (at != std::string::npos && contains(line, part)) return line.substr(at + 1, line.find(']', at) - at - 1);
    }
    return {};
}


// Clicks, by the reference an interactive snapshot of `app` gave it, the first element on
// a line holding `part`.
void click_by_reference(const std::string& app, std::string_view part) {
    const sys::ToolRun snapshot = ovrin({"snapshot", "--app", app, "-i", "-c"});
    ASSERT_EQ(snapshot.exit_status, 0) << snapshot.err;
    const std::string ref = reference_of(snapshot.out, part);
    ASSERT_FALSE(ref.empty()) << snapshot.out;
    const sys::ToolRun click = ovrin({"click", ref});
    ASSERT_EQ(click.exit_status, 0) << click.err;
}

class Kcalc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::unsetenv("OVRIN_FAKE_DESKTOP");
        if (!std::filesystem::exists(kProgram) || !VirtualDesktop::get().ok()) return;
        app_ = VirtualDesktop::get().launch({kProgram}).release();
        // On the bus once its tree has more than the application object.
        joined_ = app_ && eventually(
                              [] {
                                  const json tree = tree_of("kcalc");
                                  return tree.is_object() && census_of(tree).count > 100;
                              },
                              30s);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    void SetUp() override {
        if (!std::filesystem::exists(kProgram)) {
            GTEST_SKIP() << kProgram << " is not installed (scripts/setup installs it)";
        }
        ASSERT_TRUE(VirtualDesktop::get().ok()) << VirtualDesktop::get().error();
        ASSERT_NE(app_, nullptr) << "kcalc did not start";
        ASSERT_TRUE(joined_) << "kcalc never showed its tree on the accessibility bus";
    }
    void TearDown() override {
        if (app_) {
            EXPECT_TRUE(app_->running()) << "kcalc died while ovrin read or drove it";
        }
    }

    // The calculator's display, as the program itself shows it.
    static std::string display() {
        const json found = json::parse(ovrin({"find", "role=textarea", "--app", "kcalc"}).out, nullptr, false);
        if (!found.is_array() || found.empty()) return {};
        return found.front().value("value", "");
    }

    static constexpr const char* kProgram = "/usr/bin/kcalc";
    static Program* app_;
    static bool joined_;
};

Program* Kcalc::app_ = nullptr;
bool Kcalc::joined_ = false;

TEST_F(Kcalc, IsListedAndReadWhole) {
    const sys::ToolRun apps = ovrin({"apps"});
    ASSERT_EQ(apps.exit_status, 0) << apps.err;
    EXPECT_TRUE(contains(apps.out, "\"name\":\"kcalc\"")) << apps.out;

    const sys::ToolRun tree = ovrin({"tree", "--app", "kcalc"});
    ASSERT_EQ(tree.exit_status, 0) << tree.err;
    const json root = json::parse(tree.out, nullptr, false);
    ASSERT_TRUE(root.is_object()) << tree.out;
    EXPECT_EQ(root.value("role", ""), "application");
    expect_as_pyatspi_reads("kcalc", app_->pid());
}

TEST_F(Kcalc, SearchesThatReadOnlyWhatTheyNeedFindTheSame) {
    std::vector<Selector> selectors = test::common_selectors();
    selectors.push_back(test::by_role(Role::Button, "7"));
    test::expect_searches_find_the_same(app_->pid(), selectors, false);
}

// 7 + 8 = 15, the first key by reference from a snapshot, the rest by name: the
// program's own display shows the sum.
TEST_F(Kcalc, ComputesBySnapshotReferenceAndByName) {
    ASSERT_EQ(ovrin({"click", "name=\"AC\"", "--app", "kcalc"}).exit_status, 0);
    ASSERT_NO_FATAL_FAILURE(click_by_reference("kcalc", "button \"7\""));
    for (const char* key : {"+", "8", "="}) {
        const sys::ToolRun click = ovrin({"click", std::string("name=\"") + key + "\"", "--app", "kcalc"});
        ASSERT_EQ(click.exit_status, 0) << key << ": " << click.err;
    }
    EXPECT_TRUE(eventually([] { return contains(display(), "15"); }, 5s)) << display();
}

// One program started for a whole suite: on the desktop, then on the accessibility bus
// once `joined` holds. Tests skip only when the program is not installed; one that did
// not start, did not join, or died while ovrin read or drove it fails them.
struct Started {
    std::unique_ptr<Program> app;
    bool installed = false;
    bool joined = false;
    std::string path;

    void start(const std::vector<std::string>& argv, const std::function<bool()>& on_bus) {
        path = argv.front();
        ::unsetenv("OVRIN_FAKE_DESKTOP");
        installed = std::filesystem::exists(path);
        if (!installed || !VirtualDesktop::get().ok()) return;
        app = VirtualDesktop::get().launch(argv);
        joined = app && eventually(on_bus, 60s);
    }
    // In SetUp, once the program is known to be installed: false when the test is to stop.
    [[nodiscard]] bool ready() const {
        EXPECT_TRUE(VirtualDesktop::get().ok()) << VirtualDesktop::get().error();
        EXPECT_NE(app, nullptr) << path << " did not start";
        EXPECT_TRUE(joined) << path << " never showed its tree on the accessibility bus";
        return app && joined;
    }
    void expect_alive() const {
        if (app) {
            EXPECT_TRUE(app->running()) << path << " died while ovrin read or drove it";
        }
    }
};

#define OVRIN_REQUIRE_STARTED(started)                                                   \
    do {                                                                                 \
        if (!(started).installed) {                                                      \
            GTEST_SKIP() << (started).path << " is not installed (scripts/setup installs it)"; \
        }                                                                                \
        ASSERT_TRUE((started).ready());                                                  \
    } while (false)

// Qt 6: qt6ct, whose settings pages are tabs. The tab group is named after the tab it
// shows, as the program itself reports it.
class Qt6 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tool_.start({"/usr/bin/qt6ct"}, [] {
            const json tree = tree_of("qt6ct");
            return tree.is_object() && census_of(tree).count > 100;
        });
    }
    static void TearDownTestSuite() { tool_.app.reset(); }
    void SetUp() override { OVRIN_REQUIRE_STARTED(tool_); }
    void TearDown() override { tool_.expect_alive(); }

    static bool showing(const std::string& tab) {
        return contains(ovrin({"tree", "--app", "qt6ct"}).out, "\"tabGroup\",\"name\":\"" + tab + "\"");
    }

    static Started tool_;
};
Started Qt6::tool_;

TEST_F(Qt6, IsListedAndReadWhole) {
    EXPECT_TRUE(contains(ovrin({"apps"}).out, "\"name\":\"qt6ct\""));
    expect_as_pyatspi_reads("qt6ct", tool_.app->pid());
}

TEST_F(Qt6, TabsOpenBySnapshotReferenceAndByName) {
    ASSERT_NO_FATAL_FAILURE(click_by_reference("qt6ct", "tab \"Fonts\""));
    EXPECT_TRUE(eventually([] { return showing("Fonts"); }, 5s));
    ASSERT_EQ(ovrin({"click", "role=tab name=\"Appearance\"", "--app", "qt6ct"}).exit_status, 0);
    EXPECT_TRUE(eventually([] { return showing("Appearance"); }, 5s));
}

// GTK 4: gtk4-demo showing one demo, the expander. GTK 4's cache says the application
// object has no children while its window is below it: the tree is read through the
// window, not stopped at one node.
class Gtk4 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        demo_.start({"/usr/bin/gtk4-demo", "--run=expander"}, [] {
            const json tree = tree_of("gtk4-demo");
            return tree.is_object() && contains(tree.dump(), "Details:");
        });
    }
    static void TearDownTestSuite() { demo_.app.reset(); }
    void SetUp() override { OVRIN_REQUIRE_STARTED(demo_); }
    void TearDown() override { demo_.expect_alive(); }

    // Whether the expander is open, as the program itself says (through pyatspi, which
    // asks it); none when it cannot be read.
    static std::optional<bool> expanded() {
        static const char* kState = R"py(
import sys, pyatspi
pid = int(sys.argv[1])
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        found = pyatspi.findDescendant(app, lambda n: n.name == "GtkExpander")
        print(int(found.getState().contains(pyatspi.STATE_EXPANDED)))
)py";
        const sys::ToolRun run = sys::run_process(
            {"/usr/bin/python3", "-c", kState, std::to_string(demo_.app->pid())}, std::nullopt, true);
        if (run.exit_status != 0 || run.out.empty()) return std::nullopt;
        return run.out.front() == '1';
    }

    static Started demo_;
};
Started Gtk4::demo_;

TEST_F(Gtk4, IsListedAndReadWholeThroughItsWindow) {
    EXPECT_TRUE(contains(ovrin({"apps"}).out, "\"name\":\"gtk4-demo\""));
    const json root = tree_of("gtk4-demo");
    ASSERT_TRUE(root.is_object() && root.contains("children")) << root.dump().substr(0, 500);
    EXPECT_EQ(root["children"].front().value("role", ""), "window");
    expect_as_pyatspi_reads("gtk4-demo", demo_.app->pid());
}

TEST_F(Gtk4, SearchesThatReadOnlyWhatTheyNeedFindTheSame) {
    std::vector<Selector> selectors = test::common_selectors();
    selectors.push_back(test::by_role(Role::Button, "Details:"));
    test::expect_searches_find_the_same(demo_.app->pid(), selectors, false);
}

// The expander opens by a snapshot's reference and closes by its name, as the program
// itself reports; GTK 4 says "sensitive" where others say "enabled", and its controls
// read as enabled all the same.
TEST_F(Gtk4, ExpanderTogglesByReferenceAndByName) {
    // Its name is the text on it ("Details:"), not its widget class, which GTK 4.8 gives.
    const json found =
        json::parse(ovrin({"find", "role=button name=\"Details:\"", "--app", "gtk4-demo"}).out, nullptr, false);
    ASSERT_TRUE(found.is_array() && found.size() == 1) << found.dump();
    EXPECT_EQ(found[0].value("enabled", false), true);

    const std::optional<bool> before = expanded();
    ASSERT_TRUE(before.has_value());
    ASSERT_NO_FATAL_FAILURE(click_by_reference("gtk4-demo", "button \"Details:\""));
    EXPECT_TRUE(eventually([&] { return expanded() == !*before; }, 5s));

    const sys::ToolRun by_name = ovrin({"click", "name=\"Details:\"", "--app", "gtk4-demo"});
    ASSERT_EQ(by_name.exit_status, 0) << by_name.err;
    EXPECT_TRUE(eventually([&] { return expanded() == *before; }, 5s));
}

// A browser profile of its own, which skips the first-run pages, in a fresh folder of
// its own (the folder goes with `folder`).
std::filesystem::path fresh_profile(std::unique_ptr<test::TempDir>& folder, const std::string& name) {
    folder = std::make_unique<test::TempDir>("ovrin-" + name);
    const std::filesystem::path profile = folder->path() / "profile";
    std::filesystem::create_directories(profile);
    return profile;
}

// Firefox ESR on about:blank, with its accessibility switched on. It calls itself
// "Firefox" on the bus while its windows say "Navigator" and "firefox-esr".
class Firefox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        profile_ = fresh_profile(folder_, "firefox");
        std::ofstream(profile_ / "user.js") << R"(user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
)";
        ::setenv("GNOME_ACCESSIBILITY", "1", 1);
        firefox_.start({"/usr/bin/firefox-esr", "--no-remote", "--profile", profile_.string(), "about:blank"}, [] {
            return ovrin({"find", "role=combobox", "--app", "Firefox"}).exit_status == 0;
        });
    }
    static void TearDownTestSuite() {
        firefox_.app.reset();
        folder_.reset();
    }
    void SetUp() override { OVRIN_REQUIRE_STARTED(firefox_); }
    void TearDown() override { firefox_.expect_alive(); }

    static long tabs() {
        const json found = json::parse(ovrin({"find", "role=tab", "--app", "Firefox"}).out, nullptr, false);
        return found.is_array() ? static_cast<long>(found.size()) : -1;
    }

    static Started firefox_;
    static std::unique_ptr<test::TempDir> folder_;
    static std::filesystem::path profile_;
};
Started Firefox::firefox_;
std::unique_ptr<test::TempDir> Firefox::folder_;
std::filesystem::path Firefox::profile_;

TEST_F(Firefox, IsListedUnderItsNameFoundByAllAndReadWhole) {
    EXPECT_TRUE(contains(ovrin({"apps"}).out, "\"name\":\"Firefox\"")) << ovrin({"apps"}).out;
    for (const char* name : {"Firefox", "Navigator", "firefox-esr"}) {
        const sys::ToolRun windows = ovrin({"windows", "--app", name});
        EXPECT_EQ(windows.exit_status, 0) << name << ": " << windows.err;
    }
    expect_as_pyatspi_reads("Firefox", firefox_.app->pid());
}

TEST_F(Firefox, SearchesThatReadOnlyWhatTheyNeedFindTheSame) {
    std::vector<Selector> selectors = test::common_selectors();
    selectors.push_back(test::by_role(Role::ComboBox));
    test::expect_searches_find_the_same(firefox_.app->pid(), selectors);
}

// A reference from an interactive snapshot opens a tab: the tab strip shows one more.
TEST_F(Firefox, SnapshotReferenceClickOpensATab) {
    const long before = tabs();
    ASSERT_GT(before, 0);
    ASSERT_NO_FATAL_FAILURE(click_by_reference("Firefox", "button \"Open a new tab"));
    EXPECT_TRUE(eventually([&] { return tabs() == before + 1; }, 10s)) << tabs();
}

// The address field takes text, read back from the field itself.
TEST_F(Firefox, AddressFieldTakesText) {
    const sys::ToolRun type = ovrin({"type", "ovrin test", "-s", "role=combobox", "--app", "Firefox"});
    EXPECT_EQ(type.exit_status, 0) << type.err;
    EXPECT_TRUE(eventually([] {
        const json field = json::parse(ovrin({"get-value", "role=combobox", "--app", "Firefox"}).out, nullptr, false);
        return field.is_object() && field.value("value", "") == "ovrin test";
    }, 10s));
}

// GTK 3: gtk3-widget-factory, a window of every kind of widget, with menus (open and
// closed), tabs, fields with captions and buttons named by the labels inside them.
class Gtk3 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        factory_.start({"/usr/bin/gtk3-widget-factory"}, [] {
            return ovrin({"find", "role=button", "--app", "gtk3-widget-factory"}).exit_status == 0;
        });
    }
    static void TearDownTestSuite() { factory_.app.reset(); }
    void SetUp() override { OVRIN_REQUIRE_STARTED(factory_); }
    void TearDown() override { factory_.expect_alive(); }

    static Started factory_;
};
Started Gtk3::factory_;

TEST_F(Gtk3, SearchesThatReadOnlyWhatTheyNeedFindTheSame) {
    std::vector<Selector> selectors = test::common_selectors();
    for (Role role : {Role::RadioButton, Role::Slider, Role::TabGroup, Role::ComboBox, Role::Menu, Role::MenuBar})
        selectors.push_back(test::by_role(role));
    selectors.push_back(test::by_role(Role::MenuItem, "Open"));
    Selector shallow = test::by_role(Role::Button);
    shallow.max_depth = 6;
    selectors.push_back(shallow);
    test::expect_searches_find_the_same(factory_.app->pid(), selectors);
}

// Chromium with its renderer's accessibility on, so its own tree holds the page too, and
// the page bridge on its debugging port. Its small helper windows carry empty web areas.
class Chromium : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        profile_ = fresh_profile(folder_, "chromium");
        std::ofstream(page())
            << "<html><head><title>Ovrin matrix page</title></head><body><h1>Matrix</h1>"
               "<button onclick=\"this.textContent='Pressed'\">Press me</button>"
               "<nav><a href=\"#x\">Link one</a></nav></body></html>";
        std::vector<std::string> argv = {"/usr/bin/chromium", "--user-data-dir=" + profile_.string(),
                                         "--force-renderer-accessibility", "--no-first-run",
                                         "--no-default-browser-check", "--remote-debugging-port=0",
                                         "--remote-allow-origins=*", "--password-store=basic"};
        if (::geteuid() == 0) argv.push_back("--no-sandbox");
        argv.push_back("file://" + page().string());
        chromium_.start(argv, [] {
            const json tree = tree_of("Chromium", {"--no-cdp"});
            return tree.is_object() && contains(tree.dump(), "Press me");
        });
        std::ifstream port_file(profile_ / "DevToolsActivePort");
        std::getline(port_file, port_);
    }
    static void TearDownTestSuite() {
        chromium_.app.reset();
        folder_.reset();
    }
    void SetUp() override {
        OVRIN_REQUIRE_STARTED(chromium_);
        ASSERT_FALSE(port_.empty()) << "Chromium wrote no DevToolsActivePort";
    }
    void TearDown() override { chromium_.expect_alive(); }

    static std::filesystem::path page() {
        return folder_->path() / "page.html";
    }
    static std::vector<std::string> bridge() { return {"--cdp", "--cdp-port", port_}; }

    static Started chromium_;
    static std::unique_ptr<test::TempDir> folder_;
    static std::filesystem::path profile_;
    static std::string port_;
};
Started Chromium::chromium_;
std::unique_ptr<test::TempDir> Chromium::folder_;
std::filesystem::path Chromium::profile_;
std::string Chromium::port_;

TEST_F(Chromium, OwnTreeIsListedAndReadWhole) {
    EXPECT_TRUE(contains(ovrin({"apps"}).out, "\"name\":\"Chromium\"")) << ovrin({"apps"}).out;
    expect_as_pyatspi_reads("Chromium", chromium_.app->pid(), {"--no-cdp"});
}

// With the page bridge the page shows once: in the window that shows it, not again in
// each helper window's empty web area, and not beside Chromium's own copy of it. A click
// by its reference has its effect in the page.
TEST_F(Chromium, PageBridgeShowsThePageOnce) {
    std::vector<std::string> args = bridge();
    const json root = tree_of("Chromium", args);
    ASSERT_TRUE(root.is_object()) << root.dump().substr(0, 500);
    EXPECT_EQ(census_of(root).names["Press me"], 1) << root.dump();

    args.insert(args.end(), {"snapshot", "--app", "Chromium", "-i", "-c"});
    const sys::ToolRun snapshot = ovrin(args);
    ASSERT_EQ(snapshot.exit_status, 0) << snapshot.err;
    std::size_t presses = 0;
    for (std::size_t at = snapshot.out.find("button \"Press me\""); at != std::string::npos;
         at = snapshot.out.find("button \"Press me\"", at + 1))
        ++presses;
    EXPECT_EQ(presses, 1u) << snapshot.out;
    const std::string ref = reference_of(snapshot.out, "button \"Press me\"");
    ASSERT_FALSE(ref.empty()) << snapshot.out;
    std::vector<std::string> click = bridge();
    click.insert(click.end(), {"click", ref});
    const sys::ToolRun clicked = ovrin(click);
    ASSERT_EQ(clicked.exit_status, 0) << clicked.err;
    EXPECT_TRUE(eventually([] { return census_of(tree_of("Chromium", bridge())).names["Pressed"] == 1; }, 10s));
}

}  // namespace
}  // namespace ovrin
