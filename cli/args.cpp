#include "cli/args.h"

#include "app/wait.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <type_traits>

#include <CLI/CLI.hpp>

namespace ovrin::cli {
namespace {

constexpr const char* kShortAbout = "Computer use for AI agents";
constexpr const char* kLongAbout =
    "ovrin — control any desktop app from the command line via the accessibility tree.\n\n"
    "Click buttons, type text, read screens — all without stealing focus.\n"
    "Built for AI agents. Works for humans too.\n\n"
    "All output is JSON by default (machine-readable). Use --human for pretty output.";
constexpr const char* kAfterHelp =
    "Quick start:\n"
    "  ovrin apps                              # list running apps\n"
    "  ovrin snapshot Calculator -i -c          # interactive elements with refs\n"
    "  ovrin click @e5                          # click by ref\n"
    "  ovrin type @e3 \"hello\"                   # type into element\n"
    "  ovrin key cmd+c --app Safari             # press key combo";

// -h shows the one-line descriptions, --help the long ones; aliases are never listed.
class HelpFormatter : public CLI::Formatter {
public:
    std::map<const CLI::App*, std::string> long_about;
    bool brief = false;

    std::string make_description(const CLI::App* app) const override {
        std::string text = app->get_description();
        if (!brief) {
            if (auto it = long_about.find(app); it != long_about.end()) text = it->second;
        }
        return text.empty() ? std::string() : text + "\n\n";
    }
    // The one-line -h is a hidden option of its own; list it with --help.
    std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
        if (!is_positional && opt->get_name() == "--help") return "-h,--help";
        return CLI::Formatter::make_option_name(opt, is_positional);
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(false), sub->get_description(), column_width_);
        return out.str();
    }
};

// Numbers are decimal only: CLI11's own conversion would take "0x10", "010" as octal,
// and wrap "-1" into the largest 64-bit value.
template <class T>
T convert(const std::string& text, const std::string& label) {
    if constexpr (std::is_same_v<T, std::string>) {
        return text;
    } else {
        T value{};
        const char* first = text.data();
        const char* last = text.data() + text.size();
        // An explicit plus sign is fine ("+10"); a sign after it is not.
        if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') ++first;
        std::from_chars_result r;
        if constexpr (std::is_floating_point_v<T>) {
            r = std::from_chars(first, last, value, std::chars_format::general);
        } else {
            r = std::from_chars(first, last, value, 10);
        }
        // "nan" and "inf" read as doubles, but no coordinate, size or interval means
        // them: a window moved to NaN has no position left at all.
        bool unusable = false;
        if constexpr (std::is_floating_point_v<T>) unusable = !std::isfinite(value);
        if (first == last || r.ec != std::errc() || r.ptr != last || unusable) {
            std::string expected;
            if constexpr (std::is_floating_point_v<T>) {
                expected = "a number";
            } else {
                expected = "an unsigned integer from 0 to " + std::to_string(std::numeric_limits<T>::max());
            }
            throw CLI::ValidationError(label, "invalid value '" + text + "': expected " + expected);
        }
        return value;
    }
}

template <class T>
struct Unwrap {
    using type = T;
};
template <class T>
struct Unwrap<std::optional<T>> {
    using type = T;
};

struct CommandDef {
    std::string_view name;
    std::vector<std::string> aliases;
    std::string_view about;
    std::string_view long_about;  // empty: none
};

// The subcommands in declaration order; index i builds alternative i of Command.
const std::array<CommandDef, std::variant_size_v<Command>>& command_defs() {
    static const std::array<CommandDef, std::variant_size_v<Command>> table{{
        {"tree", {"t"}, "Dump the accessibility tree for an app",
         "Dump the accessibility tree for an app\n\nShows all UI elements in a structured tree format. Use "
         "`snapshot` instead for AI agent workflows."},
        {"find", {"f"}, "Find elements matching a selector",
         "Find elements matching a selector\n\nReturns all matching elements as a JSON array.\n\nExamples: ovrin "
         "find 'role=button' --app Calculator ovrin find 'name~=\"Submit\"' --app Safari ovrin find "
         "'id=\"login-btn\"' -d 5"},
        {"click", {"c"}, "Click an element (background, no focus steal)",
         "Click an element (background, no focus steal)\n\nTries AXPress first (no mouse, no focus steal). Falls "
         "back to coordinate click if AXPress is unsupported.\n\nExamples: ovrin click @e5 ovrin click "
         "'name=\"Login\"' --app Safari ovrin click @e5 --count 2        # double-click ovrin click @e5 --expect "
         "'name=\"Dashboard\"'"},
        {"type", {}, "Clear a field and type text into it",
         "Clear a field and type text into it\n\nWith --selector: uses AXValue (reliable, no focus steal). Without: "
         "simulates keypresses into the focused app.\n\nExamples: ovrin type \"hello\" -s @e3           # type "
         "into element (AXValue) ovrin type \"hello\" --app Safari     # keyboard simulation ovrin type \"more\" -s "
         "@e3 --append   # append without clearing"},
        {"key", {"k"}, "Press a key or key combination",
         "Press a key or key combination\n\nExamples: ovrin key Return --app Calculator ovrin key cmd+c --app "
         "TextEdit ovrin key cmd+shift+p --app \"VS Code\""},
        {"scroll-to", {}, "Scroll an element into view using AXScrollToVisible",
         "Scroll an element into view using AXScrollToVisible\n\nExamples: ovrin scroll-to @e42 ovrin scroll-to "
         "'name=\"Submit\"' --app Safari"},
        {"scroll", {"s"}, "Scroll within an app",
         "Scroll within an app\n\nExamples: ovrin scroll down --app Music ovrin scroll down --amount 10 --app Music "
         "ovrin scroll down --at 'name=\"List\"' --app Music"},
        {"drag", {}, "Drag from one element/position to another", ""},
        {"wait-for", {"wait"}, "Wait for an element to appear",
         "Wait for an element to appear\n\nPolls the accessibility tree at a regular interval. Returns the element "
         "when found, or errors on timeout.\n\nExamples: ovrin wait-for 'name=\"Dashboard\"' ovrin wait-for "
         "'role=button' --interval 500"},
        {"ensure-text", {}, "Set text only if it differs from the current value",
         "Set text only if it differs from the current value\n\nIdempotent: won't type if the value already "
         "matches.\n\nExamples: ovrin ensure-text @e3 \"hello@example.com\""},
        {"get-value", {"gv"}, "Get an element's value, name, role, and position",
         "Get an element's value, name, role, and position\n\nLighter than `snapshot` — reads a single "
         "element.\n\nExamples: ovrin get-value @e3 ovrin gv 'name=\"Email\"' --app Safari"},
        {"open", {}, "Launch an application",
         "Launch an application\n\nExamples: ovrin open Safari --wait ovrin open Calculator"},
        {"run", {"r"}, "Execute a YAML workflow file",
         "Execute a YAML workflow file\n\nRuns multi-step automation from a YAML file. See examples/ folder for "
         "workflow templates.\n\nExamples: ovrin run examples/calculator.yaml ovrin run workflow.yaml --app "
         "Calculator ovrin run workflow.yaml --dry-run"},
        {"observe", {}, "Interactive TUI tree explorer",
         "Interactive TUI tree explorer\n\nNavigate the accessibility tree in real time. Keys: j/k navigate, Enter "
         "expand, / search, y copy, q quit"},
        {"snapshot", {"snap"}, "Snapshot the accessibility tree with refs",
         "Snapshot the accessibility tree with refs\n\nThe primary command for AI agent workflows. Returns a "
         "compact tree with @refs (e.g., @e1, @e2) for each element. Use refs with other commands: `ovrin click "
         "@e5`\n\nExamples: ovrin snapshot --app Calculator -i -c ovrin snapshot --app Music -i -c -d 8"},
        {"batch", {}, "Execute multiple commands from stdin",
         "Execute multiple commands from stdin\n\nPipe a JSON array of commands to avoid per-command startup "
         "cost.\n\nExamples: echo '[[\"click\",\"@e5\"],[\"click\",\"@e8\"]]' | ovrin batch echo "
         "'[[\"click\",\"@e1\"]]' | ovrin batch --bail"},
        {"screenshot", {}, "Take a screenshot",
         "Take a screenshot\n\nExamples: ovrin screenshot ovrin screenshot --path /tmp/screen.png ovrin screenshot "
         "--app Calculator"},
        {"windows", {}, "List windows for an app", ""},
        {"move-window", {}, "Move an app's window to a position", ""},
        {"resize-window", {}, "Resize an app's window", ""},
        {"focused", {}, "Get the currently focused element", ""},
        {"text", {}, "Get all visible text from an app",
         "Get all visible text from an app\n\nTraverses the full tree — use `get-value` for specific elements."},
        {"apps", {}, "List running applications", ""},
        {"check-permissions", {"check"}, "Check if accessibility permissions are granted", ""},
        {"completions", {}, "Generate shell completions",
         "Generate shell completions\n\nOutput shell completions to stdout.\n\nSetup: ovrin completions bash > "
         "/etc/bash_completion.d/ovrin ovrin completions zsh  > \"${fpath[1]}/_ovrin\" ovrin completions fish > "
         "~/.config/fish/completions/ovrin.fish"},
    }};
    return table;
}

constexpr const char* kApp = "Target application name";

using AllArgs = std::tuple<TreeArgs, FindArgs, ClickArgs, TypeArgs, KeyArgs, ScrollToArgs, ScrollArgs, DragArgs,
                           WaitForArgs, EnsureTextArgs, GetValueArgs, OpenArgs, RunArgs, ObserveArgs,
                           SnapshotArgs, BatchArgs, ScreenshotArgs, WindowsArgs, MoveWindowArgs, ResizeWindowArgs,
                           FocusedArgs, TextArgs, AppsArgs, CheckPermissionsArgs, CompletionsArgs>;

const std::vector<std::string>& shell_names() {
    static const std::vector<std::string> names{"bash", "elvish", "fish", "powershell", "zsh"};
    return names;
}

// The command definition bound to storage. Callbacks point into this object: it never moves.
class Definition {
public:
    Definition() : app_(kShortAbout, "ovrin"), formatter_(std::make_shared<HelpFormatter>()) {
        app_.formatter(formatter_);
        formatter_->long_about[&app_] = kLongAbout;
        app_.footer(kAfterHelp);
        app_.set_help_flag("--help", "Print help (-h: a summary)");
        add_brief_help(&app_);
        app_.set_version_flag("-V,--version", std::string("ovrin ") + OVRIN_VERSION, "Print version");
        app_.require_subcommand(1);

        app_.add_flag("--human", cli_.human, "Human-readable output instead of JSON");
        app_.add_flag("--compact", cli_.compact, "Compact single-line JSON output");
        app_.add_option_function<std::string>(
                "--timeout",
                [this](const std::string& s) {
                    double t = convert<double>(s, "--timeout");
                    if (!(t >= 0) || !(t <= max_timeout_seconds()))
                        throw CLI::ValidationError(
                            "--timeout", "invalid value '" + s + "': expected a number of seconds from 0 to " +
                                             std::to_string(static_cast<long long>(max_timeout_seconds())));
                    cli_.timeout = t;
                },
                "Global timeout in seconds [default: 5]")
            ->type_name("TIMEOUT");
        app_.add_flag("-v,--verbose", cli_.verbose, "Show debug traces (selector resolution, timing)");
        app_.add_flag("--cdp", cli_.cdp, "Force CDP (Chrome DevTools Protocol) mode");
        value(&app_, "--cdp-port", cli_.cdp_port, "CDP_PORT", "CDP port override");
        app_.add_flag("--no-cdp", cli_.no_cdp, "Disable CDP auto-detection");

        auto& [tree, find, click, type, key, scroll_to, scroll, drag, wait_for, ensure_text, get_value, open, run,
               observe, snapshot, batch, screenshot, windows, move_window, resize_window, focused, text, apps,
               check_permissions, completions] = args_;
        (void)focused;
        (void)apps;
        (void)check_permissions;

        CLI::App* s = sub(0);
        value(s, "-a,--app", tree.app, "APP", kApp);
        value(s, "-d,--depth", tree.depth, "DEPTH", "Max tree depth to traverse");

        s = sub(1);
        positional(s, "SELECTOR", find.selector, "Selector DSL expression or @ref");
        value(s, "-a,--app", find.app, "APP", kApp);
        value(s, "-d,--depth", find.depth, "DEPTH", "Max tree depth to search");

        s = sub(2);
        positional(s, "SELECTOR", click.selector, "Selector DSL expression or @ref");
        value(s, "-a,--app", click.app, "APP", kApp);
        value(s, "--x", click.x, "X", "Click at X coordinate");
        value(s, "--y", click.y, "Y", "Click at Y coordinate");
        value(s, "--button", click.button, "BUTTON", "Mouse button: left (default), right, middle");
        value(s, "--count", click.count, "COUNT", "Number of clicks (2 = double-click)");
        value(s, "--expect", click.expect, "EXPECT", "Verify this element appears after clicking");

        s = sub(3);
        positional(s, "TEXT", type.text, "Text to type");
        value(s, "-s,--selector", type.selector, "SELECTOR", "Target element (selector DSL or @ref)");
        value(s, "-a,--app", type.app, "APP", kApp);
        s->add_flag("--submit", type.submit, "Press Return/Enter after typing");
        s->add_flag("--append", type.append, "Append text instead of replacing");
        value(s, "--expect", type.expect, "EXPECT", "Verify this element appears after typing");

        s = sub(4);
        positional(s, "KEY", key.key, "Key expression (e.g., Return, cmd+c, ctrl+shift+p)");
        value(s, "-a,--app", key.app, "APP", kApp);
        value(s, "--expect", key.expect, "EXPECT", "Verify this element appears after key press");

        s = sub(5);
        positional(s, "SELECTOR", scroll_to.selector, "Element to scroll into view (selector DSL or @ref)");
        value(s, "-a,--app", scroll_to.app, "APP", kApp);

        s = sub(6);
        positional(s, "DIRECTION", scroll.direction, "Direction: up, down, left, right");
        value(s, "--amount", scroll.amount, "AMOUNT", "Number of scroll ticks [default: 3]");
        value(s, "-a,--app", scroll.app, "APP", kApp);
        value(s, "--at-selector", scroll.at_selector, "at", "Position mouse at this element before scrolling");
        value(s, "--expect", scroll.expect, "EXPECT", "Verify this element appears after scrolling");

        s = sub(7);
        positional(s, "FROM", drag.from, "Source element (selector DSL or @ref)");
        positional(s, "TO", drag.to, "Destination element (selector DSL or @ref)");
        value(s, "-a,--app", drag.app, "APP", kApp);
        value(s, "--from-x", drag.from_x, "FROM_X", "Source X coordinate (if not using selector)");
        value(s, "--from-y", drag.from_y, "FROM_Y", "Source Y coordinate (if not using selector)");
        value(s, "--to-x", drag.to_x, "TO_X", "Destination X coordinate (if not using selector)");
        value(s, "--to-y", drag.to_y, "TO_Y", "Destination Y coordinate (if not using selector)");

        s = sub(8);
        positional(s, "SELECTOR", wait_for.selector, "Element to wait for (selector DSL)");
        value(s, "--interval", wait_for.interval, "INTERVAL", "Poll interval in milliseconds [default: 200]");

        s = sub(9);
        positional(s, "SELECTOR", ensure_text.selector, "Target element (selector DSL or @ref)");
        positional(s, "TEXT", ensure_text.text, "Expected text value");

        s = sub(10);
        positional(s, "SELECTOR", get_value.selector, "Target element (selector DSL or @ref)");
        value(s, "-a,--app", get_value.app, "APP", kApp);

        s = sub(11);
        positional(s, "APP", open.app, "Application name");
        s->add_flag("--wait", open.wait, "Wait for the app window to appear");

        s = sub(12);
        positional(s, "FILE", run.file, "Path to YAML workflow file");
        value(s, "-a,--app", run.app, "APP", "Override the default app in the workflow");
        s->add_flag("--dry-run", run.dry_run, "Validate without executing");

        s = sub(13);
        value(s, "-a,--app", observe.app, "APP", kApp);
        value(s, "-d,--depth", observe.depth, "DEPTH", "Max tree depth [default: 10]");
        value(s, "--refresh", observe.refresh, "REFRESH", "Refresh interval in seconds [default: 2.0]");

        s = sub(14);
        value(s, "-a,--app", snapshot.app, "APP", kApp);
        value(s, "-d,--depth", snapshot.depth, "DEPTH", "Max tree depth");
        s->add_flag("-i,--interactive", snapshot.interactive,
                    "Show only interactive elements (buttons, inputs, links)");
        s->add_flag("-c,--compact", snapshot.compact, "Remove empty structural elements");

        s = sub(15);
        s->add_flag("--bail", batch.bail, "Stop on first error");

        s = sub(16);
        value(s, "--path", screenshot.path, "PATH", "Save path (auto-generated if omitted)");
        value(s, "-a,--app", screenshot.app, "APP", "Capture only this app's window");

        s = sub(17);
        value(s, "-a,--app", windows.app, "APP", kApp);

        s = sub(18);
        value(s, "-a,--app", move_window.app, "APP", kApp);
        value(s, "--x", move_window.x, "X", "X position")->required();
        value(s, "--y", move_window.y, "Y", "Y position")->required();

        s = sub(19);
        value(s, "-a,--app", resize_window.app, "APP", kApp);
        value(s, "--width", resize_window.width, "WIDTH", "Width")->required();
        value(s, "--height", resize_window.height, "HEIGHT", "Height")->required();

        sub(20);
        s = sub(21);
        value(s, "-a,--app", text.app, "APP", kApp);
        sub(22);
        sub(23);

        s = sub(24);
        auto* shell = s->add_option_function<std::string>(
                           "SHELL",
                           [&completions](const std::string& name) {
                               const auto& names = shell_names();
                               auto at = std::find(names.begin(), names.end(), name) - names.begin();
                               completions.shell = static_cast<Shell>(at);
                           },
                           "Shell to generate completions for")
                          ->required()
                          ->type_name("")
                          ->check(CLI::IsMember(shell_names()));
        choices_[shell] = shell_names();
    }

    CLI::App& app() { return app_; }

    // The parsed command line; call only after a successful parse.
    Cli result() {
        std::vector<CLI::App*> chosen = app_.get_subcommands();
        auto all = app_.get_subcommands({});
        std::size_t index = std::find(all.begin(), all.end(), chosen.at(0)) - all.begin();
        cli_.command = command_at(index, std::make_index_sequence<std::variant_size_v<Command>>{});
        return cli_;
    }

    CommandShape describe() const {
        CommandShape root = describe_app(app_);
        for (const CLI::App* s : app_.get_subcommands({})) root.subcommands.push_back(describe_app(*s));
        return root;
    }

private:
    CLI::App* sub(std::size_t index) {
        const CommandDef& def = command_defs()[index];
        CLI::App* s = app_.add_subcommand(std::string(def.name), std::string(def.about));
        s->footer("");  // the quick start belongs to the top-level help only
        for (const auto& alias : def.aliases) s->alias(alias);
        if (!def.long_about.empty()) formatter_->long_about[s] = std::string(def.long_about);
        add_brief_help(s);
        return s;
    }

    void add_brief_help(CLI::App* a) {
        auto fmt = formatter_;
        a->add_flag_callback(
            "-h",
            [fmt] {
                fmt->brief = true;
                throw CLI::CallForHelp();
            },
            "Print a summary of the help")
            ->group("");
    }

    // An option with a value, converted to the target's type (optional targets stay
    // absent when the option is not given).
    template <class Target>
    CLI::Option* value(CLI::App* a, const std::string& names, Target& target, const std::string& value_name,
                       const std::string& help) {
        std::string label = names.substr(names.find("--"));
        return a
            ->add_option_function<std::string>(
                names,
                [&target, label](const std::string& s) { target = convert<typename Unwrap<Target>::type>(s, label); },
                help)
            ->type_name(value_name);
    }

    // A positional argument; required unless its target is optional.
    template <class Target>
    CLI::Option* positional(CLI::App* a, const std::string& name, Target& target, const std::string& help) {
        auto* o = a->add_option_function<std::string>(name, [&target](const std::string& s) { target = s; }, help)
                      ->type_name("");
        if constexpr (std::is_same_v<Target, std::string>) o->required();
        return o;
    }

    template <std::size_t... I>
    Command command_at(std::size_t index, std::index_sequence<I...>) {
        Command out;
        ((index == I ? (out.template emplace<I>(std::get<I>(args_)), 0) : 0), ...);
        return out;
    }

    CommandShape describe_app(const CLI::App& a) const {
        CommandShape def;
        def.name = a.get_name();
        def.aliases = a.get_aliases();
        def.about = a.get_description();
        for (const CLI::Option* o : a.get_options()) {
            OptionSpec opt;
            for (const auto& n : o->get_snames()) opt.names.push_back("-" + n);
            for (const auto& n : o->get_lnames()) opt.names.push_back("--" + n);
            opt.help = o->get_description();
            opt.takes_value = o->get_expected_max() != 0;  // flags expect no value
            opt.required = o->get_required();
            opt.value_name = o->get_positional() ? o->get_name() : o->get_type_name();
            if (auto it = choices_.find(o); it != choices_.end()) opt.choices = it->second;
            (o->get_positional() ? def.positionals : def.options).push_back(std::move(opt));
        }
        return def;
    }

    CLI::App app_;
    std::shared_ptr<HelpFormatter> formatter_;
    Cli cli_;
    AllArgs args_;
    std::map<const CLI::Option*, std::vector<std::string>> choices_;
};

}  // namespace

ParseResult parse_args(const std::vector<std::string>& argv) {
    auto def = std::make_unique<Definition>();
    CLI::App& app = def->app();
    try {
        std::vector<std::string> rest(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
        std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments reversed
        app.parse(rest);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        app.exit(e, out, err);
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            std::string text = out.str();
            return ParseExit{0, text, text};
        }
        // CLI11 checks for a missing subcommand before it complains about stray words,
        // so "ovrin bogus" would only hear that a subcommand is required.
        std::vector<std::string> stray = app.remaining();
        if (app.get_subcommands().empty() && !stray.empty() && !stray[0].starts_with("-")) {
            std::string message = "unrecognized subcommand '" + stray[0] + "'";
            return ParseExit{2, message + "\nRun with --help for more information.\n", message};
        }
        return ParseExit{2, err.str(), e.what()};
    }
    return def->result();
}

CommandShape describe_commands() {
    Definition def;
    return def.describe();
}

std::string_view command_name(const Command& command) { return command_defs()[command.index()].name; }

}  // namespace ovrin::cli
