// The X11 layer's tables and parsers, which need no display: key codes and typed
// characters as keysyms, desktop entries and their Exec lines, programs on PATH and
// starting a program detached (base/process).
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_env.h"
#include "native/input.h"
#include "process/process.h"
#include "support/temp_dir.h"
#include "x11desk/keys.h"
#include "x11desk/launch.h"

namespace ovrin::x11 {
namespace {

namespace fs = std::filesystem;

std::uint16_t code(std::string_view name) { return *input::key_code(name); }

TEST(X11Keys, KeyCodesOfTheExpressionTableBecomeTheirKeysyms) {
    const std::pair<std::string_view, Keysym> cases[] = {
        {"a", XK_a}, {"z", XK_z}, {"0", XK_0}, {"9", XK_9}, {";", XK_semicolon}, {"`", XK_grave},
        {"return", XK_Return}, {"enter", XK_Return}, {"tab", XK_Tab}, {"space", XK_space},
        // The delete key erases backwards; forward delete is X's Delete.
        {"delete", XK_BackSpace}, {"backspace", XK_BackSpace}, {"forwarddelete", XK_Delete},
        {"escape", XK_Escape}, {"pageup", XK_Prior}, {"pagedown", XK_Next}, {"left", XK_Left},
        {"up", XK_Up}, {"f1", XK_F1}, {"f5", XK_F5}, {"f12", XK_F12},
    };
    for (const auto& [name, sym] : cases) EXPECT_EQ(keysym_of_code(code(name)), sym) << name;
}

TEST(X11Keys, EveryCodeOfTheExpressionTableHasAKeysym) {
    // Any key name the expression language accepts must be pressable here.
    const char* names[] = {"a", "s", "d", "f", "h", "g", "z", "x", "c", "v", "b", "q", "w", "e", "r",
                           "y", "t", "1", "2", "3", "4", "6", "5", "=", "9", "7", "-", "8", "0", "]",
                           "o", "u", "[", "i", "p", "l", "j", "'", "k", ";", "\\", ",", "/", "n", "m",
                           ".", "`", "return", "tab", "space", "delete", "escape", "home", "end",
                           "pageup", "pagedown", "forwarddelete", "left", "right", "down", "up", "f1",
                           "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12"};
    for (const char* n : names) EXPECT_TRUE(keysym_of_code(code(n))) << n;
    EXPECT_FALSE(keysym_of_code(10));  // a code the table never produces
    EXPECT_FALSE(keysym_of_code(0xFFFF));
}

TEST(X11Keys, CharactersBecomeKeysyms) {
    const std::pair<char32_t, Keysym> cases[] = {
        {U'a', XK_a}, {U'Z', XK_Z}, {U' ', XK_space}, {U'~', XK_asciitilde},
        {U'\u00e9', XK_eacute}, {U'\u00ff', XK_ydiaeresis},
        // Beyond Latin-1, the Unicode keysym range.
        {U'\u20ac', 0x10020AC}, {U'\u0416', 0x1000416}, {U'\U0001F600', 0x101F600},
        {U'\n', XK_Return}, {U'\r', XK_Return}, {U'\t', XK_Tab}, {U'\b', XK_BackSpace},
    };
    for (const auto& [c, sym] : cases) EXPECT_EQ(keysym_of_char(c), sym) << static_cast<unsigned>(c);
}

TEST(X11Keys, CommandMeansControl) {
    EXPECT_EQ(modifier_keysyms(input::kFlagCommand), std::vector<Keysym>{XK_Control_L});
    // Command and control together hold Control once.
    EXPECT_EQ(modifier_keysyms(input::kFlagCommand | input::kFlagControl), std::vector<Keysym>{XK_Control_L});
    EXPECT_EQ(modifier_keysyms(input::kFlagCommand | input::kFlagOption | input::kFlagShift),
              (std::vector<Keysym>{XK_Control_L, XK_Alt_L, XK_Shift_L}));
    EXPECT_TRUE(modifier_keysyms(0).empty());
}

TEST(X11Keys, CodePointsOfUtf16) {
    EXPECT_EQ(code_points(u"a\u00e9"), U"a\u00e9");
    EXPECT_EQ(code_points(input::utf16_of(U'\U0001F600')), U"\U0001F600");
    // An unpaired surrogate is not a character.
    EXPECT_EQ(code_points(std::u16string{0xD83D, u'x'}), U"\uFFFDx");
    EXPECT_EQ(code_points(std::u16string{0xDE00}), U"\uFFFD");
}

DesktopEntry entry(std::string exec, std::string name = "Probe") {
    DesktopEntry e;
    e.exec = std::move(exec);
    e.name = std::move(name);
    e.path = "/apps/probe.desktop";
    return e;
}

TEST(X11Launch, ExecLinesBecomeArgv) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"gedit %U", {"gedit"}},
        {"prog --new-window %f", {"prog", "--new-window"}},
        {"\"/opt/my app/run\" --title \"a \\\"b\\\" c\"", {"/opt/my app/run", "--title", "a \"b\" c"}},
        // A field code inside an argument leaves the rest of it.
        {"prog --file=%f", {"prog", "--file="}},
        {"prog 100%% %c %k", {"prog", "100%", "Probe", "/apps/probe.desktop"}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        // Quoting is all there is: a shell's characters are plain text.
        {"prog ;rm -rf / $HOME `id`", {"prog", ";rm", "-rf", "/", "$HOME", "`id`"}},
    };
    for (const auto& [exec, argv] : cases) {
        const auto got = exec_argv(entry(exec));
        ASSERT_TRUE(got) << exec << ": " << got.error().message();
        EXPECT_EQ(*got, argv) << exec;
    }
}

TEST(X11Launch, BadExecLinesFail) {
    for (const char* exec : {"\"prog", "", "%U", "\"\" arg"}) EXPECT_FALSE(exec_argv(entry(exec))) << exec;
}

TEST(X11Launch, DesktopFileGroupAndEscapes) {
    auto e = parse_desktop_entry(
        "# comment\n"
        "[Other Group]\nExec=wrong\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Text Editor\n"
        "Name[de]=Texteditor\n"
        "Exec = edit\\s--x \"a\\\\\\\\b\"\n"
        "Hidden=false\n"
        "StartupWMClass=texteditor\n"
        "[Desktop Action new]\nExec=also-wrong\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "Text Editor");
    EXPECT_EQ(e->type, "Application");
    EXPECT_FALSE(e->hidden);
    // The string escapes first (\s, \\), then the Exec quoting (\\ inside quotes).
    EXPECT_EQ(e->exec, "edit --x \"a\\\\b\"");
    EXPECT_EQ(*exec_argv(*e), (std::vector<std::string>{"edit", "--x", "a\\b"}));
    EXPECT_EQ(expected_app_name(*e), "texteditor");
    e->wm_class.clear();
    EXPECT_EQ(expected_app_name(*e), "edit");  // the program's base name
    EXPECT_FALSE(parse_desktop_entry("Name=x\nExec=y\n"));
}

class DesktopFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(user() / "sub");
        fs::create_directories(system());
    }
    fs::path user() const { return root_ / "user"; }
    fs::path system() const { return root_ / "system"; }
    static void write(const fs::path& p, const std::string& body) { std::ofstream(p) << "[Desktop Entry]\n" << body; }
    std::vector<fs::path> dirs() const { return {user(), system()}; }
    test::TempDir root_dir_{"ovrin-x11-entries"};
    const fs::path& root_ = root_dir_.path();
};

TEST_F(DesktopFolders, NamesMatchFileThenNameThenProgram) {
    write(system() / "org.example.Calc.desktop", "Type=Application\nName=Calculator\nExec=/usr/bin/calc-gtk %U\n");
    write(system() / "calculator.desktop", "Type=Application\nName=Other\nExec=other\n");
    write(system() / "link.desktop", "Type=Link\nName=Docs\nURL=x\n");
    // By file name first: "calculator" is the file calculator.desktop, not the entry
    // whose Name is Calculator.
    EXPECT_EQ(find_desktop_entry("calculator", dirs())->exec, "other");
    EXPECT_EQ(find_desktop_entry("ORG.EXAMPLE.CALC", dirs())->name, "Calculator");
    EXPECT_EQ(find_desktop_entry("calc-gtk", dirs())->name, "Calculator");
    EXPECT_FALSE(find_desktop_entry("docs", dirs()));  // not an application
    EXPECT_FALSE(find_desktop_entry("nothing", dirs()));
}

TEST_F(DesktopFolders, EarlierFoldersShadowLaterOnes) {
    write(system() / "editor.desktop", "Type=Application\nName=Editor\nExec=system-editor\n");
    write(system() / "viewer.desktop", "Type=Application\nName=Viewer\nExec=viewer\n");
    write(user() / "editor.desktop", "Type=Application\nName=Editor\nExec=my-editor\n");
    // A hidden entry deletes the one it shadows.
    write(user() / "viewer.desktop", "Type=Application\nName=Viewer\nExec=viewer\nHidden=true\n");
    // Entries in subfolders have ids with dashes.
    write(user() / "sub" / "tool.desktop", "Type=Application\nName=Tool\nExec=tool\n");
    EXPECT_EQ(find_desktop_entry("editor", dirs())->exec, "my-editor");
    EXPECT_FALSE(find_desktop_entry("viewer", dirs()));
    EXPECT_EQ(find_desktop_entry("sub-tool", dirs())->exec, "tool");
}

TEST_F(DesktopFolders, ProgramsOnPath) {
    const fs::path prog = system() / "runme";
    std::ofstream(prog) << "#!/bin/sh\n";
    fs::permissions(prog, fs::perms::owner_all);
    std::ofstream(system() / "plain") << "not executable\n";
    fs::permissions(system() / "plain", fs::perms::owner_read);
    const std::string old = std::getenv("PATH");
    ::setenv("PATH", (user().string() + ":" + system().string()).c_str(), 1);
    EXPECT_EQ(sys::find_on_path("runme"), prog);
    EXPECT_FALSE(sys::find_on_path("plain"));
    EXPECT_FALSE(sys::find_on_path("missing"));
    EXPECT_FALSE(sys::find_on_path(prog.string()));  // a path is not a name
    ::setenv("PATH", old.c_str(), 1);
}

TEST_F(DesktopFolders, SpawnDetachedStartsWithoutAShellOrFails) {
    const fs::path made = root_ / "made by touch; echo x";
    ASSERT_TRUE(sys::spawn_detached({"touch", made.string()}, sys::ProgramLookup::search_path));
    // The name reached touch as one argument: the file has exactly that name.
    EXPECT_TRUE(test::eventually([&] { return fs::exists(made); }));
    // Without the lookup a bare name is a path of its own, not a program on PATH.
    const auto bare = sys::spawn_detached({"touch", (root_ / "not made").string()}, sys::ProgramLookup::as_given);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().text, "cannot start touch: No such file or directory");
    const auto missing = sys::spawn_detached({"/nonexistent/ovrin-program"}, sys::ProgramLookup::search_path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "cannot start /nonexistent/ovrin-program: No such file or directory");
    EXPECT_FALSE(sys::spawn_detached({}, sys::ProgramLookup::search_path));
}

// A line of /proc/PID/status, without its name.
std::string status_field(pid_t pid, std::string_view name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

TEST_F(DesktopFolders, ASpawnedProgramHasALifeOfItsOwn) {
    // A descriptor of ours that every child would get by default.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const fs::path pid_file = root_ / "pid";
    // The shell says its pid, then becomes a program that opens nothing, so what it holds
    // is what it was given.
    ASSERT_TRUE(sys::spawn_detached({"sh", "-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 30", "sh",
                                     pid_file.string()},
                                    sys::ProgramLookup::search_path));
    ::close(leaked);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(pid_file); }));
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::eventually([&] { return status_field(pid, "Name") == "sleep"; }));

    // Its standard streams on /dev/null (our input may carry requests meant for us), and
    // none of our other descriptors.
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> held;
    for (const auto& e : fs::directory_iterator(fds)) held.push_back(e.path().filename().string());
    std::ranges::sort(held);
    EXPECT_EQ(held, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(fs::read_symlink(fds / "1"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(fds / "2"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(fds / "0"), "/dev/null");
    // No signal blocked or ignored, whatever ours are.
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    EXPECT_EQ(status_field(pid, "SigIgn"), "0000000000000000");
    // Not our child (init or a subreaper has it, so it never becomes our zombie), and in
    // a session of its own.
    EXPECT_NE(std::stoi(status_field(pid, "PPid")), ::getpid());
    EXPECT_NE(::getsid(pid), ::getsid(0));
    ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace ovrin::x11
