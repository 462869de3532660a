// The command table: one definition per command (its name, alias, help texts and the
// arguments it binds), with the conversions and the facts about options that the parser,
// the completion scripts and the tool schemas read. Included by the parser alone
// (args.cpp): everything here belongs to that one file.
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/wait.h"
#include "cli/args.h"

namespace ovrin::cli::table {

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

// CLI11 reads a bare "++" as the end of a subcommand's arguments, so `type '++'` could
// not type its text. Such words travel through the parser as this stand-in (a NUL no
// command line can hold) and become "++" again when a value is taken.
inline const std::string kPlusPlus("\0++", 3);
inline std::string restore_plus_plus(const std::string& s) { return s == kPlusPlus ? "++" : s; }

// What the parser knows of an option beyond CLI11's own record: the fixed choices the
// completion scripts offer, and the value's type and bounds the tool schemas state.
struct Facts {
    std::vector<std::string> choices;
    std::string type = "string";
    std::optional<double> minimum;
    std::optional<double> maximum;
};

template <class T>
Facts facts_of() {
    Facts f;
    if constexpr (std::is_floating_point_v<T>) {
        f.type = "number";
    } else if constexpr (std::is_integral_v<T>) {
        f.type = "integer";
        f.minimum = 0;
        f.maximum = static_cast<double>(std::numeric_limits<T>::max());
    }
    return f;
}

// What a command's definition adds its arguments to: its subcommand, and the facts
// about its options.
struct Builder {
    CLI::App* app;
    std::map<const CLI::Option*, Facts>& facts;

    // An option with a value, converted to the target's type (optional targets stay
    // absent when the option is not given).
    template <class Target>
    CLI::Option* value(const std::string& names, Target& target, const std::string& value_name,
                       const std::string& help) {
        std::string label = names.substr(names.find("--"));
        CLI::Option* o = app
            ->add_option_function<std::string>(
                names,
                [&target, label](const std::string& s) {
                    // Names are matched by containment, and the empty name is contained in
                    // every name: it would act on whichever application came first.
                    if (label == "--app" && s.empty())
                        throw CLI::ValidationError(label, "empty application name");
                    target = convert<typename Unwrap<Target>::type>(restore_plus_plus(s), label);
                },
                help)
            ->type_name(value_name);
        facts[o] = facts_of<typename Unwrap<Target>::type>();
        return o;
    }

    // A fixed set of values a text option or positional takes.
    void choose(CLI::Option* o, std::vector<std::string> values) { facts[o].choices = std::move(values); }

    // A positional argument; required unless its target is optional.
    template <class Target>
    CLI::Option* positional(const std::string& name, Target& target, const std::string& help) {
        auto* o = app->add_option_function<std::string>(
                         name, [&target](const std::string& s) { target = restore_plus_plus(s); }, help)
                      ->type_name("");
        if constexpr (std::is_same_v<Target, std::string>) o->required();
        return o;
    }
};

// A subcommand's name, its one alias (empty: none), its one-line description and its
// long description (empty: none).
struct Header {
    std::string_view name;
    std::string_view alias;
    std::string_view about;
    std::string_view long_about;
};

constexpr const char* kApp = "Target application name";

inline const std::vector<std::string>& shell_names() {
    static const std::vector<std::string> names{"bash", "elvish", "fish", "powershell", "zsh"};
    return names;
}

// One definition per command, found by its argument type: the subcommand's header and
// the arguments it binds. A Command alternative without one does not compile.
template <class Args>
struct Def;

template <>
struct Def<TreeArgs> {
    static constexpr Header header{"tree", "t", "Dump the accessibility tree for an app",
         "Dump the accessibility tree for an app\n\nShows all UI elements in a structured tree format. Use "
         "`snapshot` instead for AI agent workflows."};
    static void define(Builder& b, TreeArgs& a) {
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("-d,--depth", a.depth, "DEPTH", "Max tree depth to traverse");
    }
};

template <>
struct Def<FindArgs> {
    static constexpr Header header{"find", "f", "Find elements matching a selector",
         "Find elements matching a selector\n\nReturns all matching elements as a JSON array.\n\nExamples: ovrin "
         "find 'role=button' --app Calculator ovrin find 'name~=\"Submit\"' --app Safari ovrin find "
         "'id=\"login-btn\"' -d 5"};
    static void define(Builder& b, FindArgs& a) {
        b.positional("SELECTOR", a.selector, "Selector DSL expression or @ref");
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("-d,--depth", a.depth, "DEPTH", "Max tree depth to search");
    }
};

template <>
struct Def<ClickArgs> {
    static constexpr Header header{"click", "c", "Click an element (background, no focus steal)",
         "Click an element (background, no focus steal)\n\nTries AXPress first (no mouse, no focus steal). Falls "
         "back to coordinate click if AXPress is unsupported.\n\nExamples: ovrin click @e5 ovrin click "
         "'name=\"Login\"' --app Safari ovrin click @e5 --count 2        # double-click ovrin click @e5 --expect "
         "'name=\"Dashboard\"'"};
    static void define(Builder& b, ClickArgs& a) {
        b.positional("SELECTOR", a.selector, "Selector DSL expression or @ref");
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("--x", a.x, "X", "Click at X coordinate");
        b.value("--y", a.y, "Y", "Click at Y coordinate");
        b.choose(b.value("--button", a.button, "BUTTON", "Mouse button: left (default), right, middle"),
                 {"left", "right", "middle"});
        // Clicks are paced, so four billion of them would run for years; no real use
        // needs more than a few.
        constexpr std::uint32_t kMaxClicks = 100;
        auto* count = b.value("--count", a.count, "COUNT", "Number of clicks (2 = double-click)")
            ->check([](const std::string& s) -> std::string {
                if (convert<std::uint32_t>(s, "--count") <= kMaxClicks) return {};
                return "invalid value '" + s + "': expected at most " + std::to_string(kMaxClicks) + " clicks";
            });
        b.facts[count].maximum = kMaxClicks;
        b.value("--expect", a.expect, "EXPECT", "Verify this element appears after clicking");
    }
};

template <>
struct Def<TypeArgs> {
    static constexpr Header header{"type", "", "Clear a field and type text into it",
         "Clear a field and type text into it\n\nWith --selector: uses AXValue (reliable, no focus steal). Without: "
         "simulates keypresses into the focused app.\n\nExamples: ovrin type \"hello\" -s @e3           # type "
         "into element (AXValue) ovrin type \"hello\" --app Safari     # keyboard simulation ovrin type \"more\" -s "
         "@e3 --append   # append without clearing"};
    static void define(Builder& b, TypeArgs& a) {
        b.positional("TEXT", a.text, "Text to type");
        b.value("-s,--selector", a.selector, "SELECTOR", "Target element (selector DSL or @ref)");
        b.value("-a,--app", a.app, "APP", kApp);
        b.app->add_flag("--submit", a.submit, "Press Return/Enter after typing");
        b.app->add_flag("--append", a.append, "Append text instead of replacing");
        b.value("--expect", a.expect, "EXPECT", "Verify this element appears after typing");
    }
};

template <>
struct Def<KeyArgs> {
    static constexpr Header header{"key", "k", "Press a key or key combination",
         "Press a key or key combination\n\nExamples: ovrin key Return --app Calculator ovrin key cmd+c --app "
         "TextEdit ovrin key cmd+shift+p --app \"VS Code\""};
    static void define(Builder& b, KeyArgs& a) {
        b.positional("KEY", a.key, "Key expression (e.g., Return, cmd+c, ctrl+shift+p)");
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("--expect", a.expect, "EXPECT", "Verify this element appears after key press");
    }
};

template <>
struct Def<ScrollToArgs> {
    static constexpr Header header{"scroll-to", "", "Scroll an element into view using AXScrollToVisible",
         "Scroll an element into view using AXScrollToVisible\n\nExamples: ovrin scroll-to @e42 ovrin scroll-to "
         "'name=\"Submit\"' --app Safari"};
    static void define(Builder& b, ScrollToArgs& a) {
        b.positional("SELECTOR", a.selector, "Element to scroll into view (selector DSL or @ref)");
        b.value("-a,--app", a.app, "APP", kApp);
    }
};

template <>
struct Def<ScrollArgs> {
    static constexpr Header header{"scroll", "s", "Scroll within an app",
         "Scroll within an app\n\nExamples: ovrin scroll down --app Music ovrin scroll down --amount 10 --app Music "
         "ovrin scroll down --at 'name=\"List\"' --app Music"};
    static void define(Builder& b, ScrollArgs& a) {
        b.choose(b.positional("DIRECTION", a.direction, "Direction: up, down, left, right"),
                 {"up", "down", "left", "right"});
        b.value("--amount", a.amount, "AMOUNT", "Number of scroll ticks [default: 3]");
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("--at-selector", a.at_selector, "at", "Position mouse at this element before scrolling");
        b.value("--expect", a.expect, "EXPECT", "Verify this element appears after scrolling");
    }
};

template <>
struct Def<DragArgs> {
    static constexpr Header header{"drag", "", "Drag from one element/position to another", ""};
    static void define(Builder& b, DragArgs& a) {
        b.positional("FROM", a.from, "Source element (selector DSL or @ref)");
        b.positional("TO", a.to, "Destination element (selector DSL or @ref)");
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("--from-x", a.from_x, "FROM_X", "Source X coordinate (if not using selector)");
        b.value("--from-y", a.from_y, "FROM_Y", "Source Y coordinate (if not using selector)");
        b.value("--to-x", a.to_x, "TO_X", "Destination X coordinate (if not using selector)");
        b.value("--to-y", a.to_y, "TO_Y", "Destination Y coordinate (if not using selector)");
    }
};

template <>
struct Def<WaitForArgs> {
    static constexpr Header header{"wait-for", "wait", "Wait for an element to appear",
         "Wait for an element to appear\n\nPolls the accessibility tree at a regular interval. Returns the element "
         "when found, or errors on timeout.\n\nExamples: ovrin wait-for 'name=\"Dashboard\"' ovrin wait-for "
         "'role=button' --interval 500"};
    static void define(Builder& b, WaitForArgs& a) {
        b.positional("SELECTOR", a.selector, "Element to wait for (selector DSL)");
        b.value("--interval", a.interval, "INTERVAL",
                "Poll interval in milliseconds [default: " + std::to_string(WaitForArgs{}.interval) + "]");
    }
};

template <>
struct Def<EnsureTextArgs> {
    static constexpr Header header{"ensure-text", "", "Set text only if it differs from the current value",
         "Set text only if it differs from the current value\n\nIdempotent: won't type if the value already "
         "matches.\n\nExamples: ovrin ensure-text @e3 \"hello@example.com\""};
    static void define(Builder& b, EnsureTextArgs& a) {
        b.positional("SELECTOR", a.selector, "Target element (selector DSL or @ref)");
        b.positional("TEXT", a.text, "Expected text value");
    }
};

template <>
struct Def<GetValueArgs> {
    static constexpr Header header{"get-value", "gv", "Get an element's value, name, role, and position",
         "Get an element's value, name, role, and position\n\nLighter than `snapshot` — reads a single "
         "element.\n\nExamples: ovrin get-value @e3 ovrin gv 'name=\"Email\"' --app Safari"};
    static void define(Builder& b, GetValueArgs& a) {
        b.positional("SELECTOR", a.selector, "Target element (selector DSL or @ref)");
        b.value("-a,--app", a.app, "APP", kApp);
    }
};

template <>
struct Def<OpenArgs> {
    static constexpr Header header{"open", "", "Launch an application",
         "Launch an application\n\nExamples: ovrin open Safari --wait ovrin open Calculator"};
    static void define(Builder& b, OpenArgs& a) {
        b.positional("APP", a.app, "Application name");
        b.app->add_flag("--wait", a.wait, "Wait for the app window to appear");
    }
};

template <>
struct Def<RunArgs> {
    static constexpr Header header{"run", "r", "Execute a YAML workflow file",
         "Execute a YAML workflow file\n\nRuns multi-step automation from a YAML file. See examples/ folder for "
         "workflow templates.\n\nExamples: ovrin run examples/calculator.yaml ovrin run workflow.yaml --app "
         "Calculator ovrin run workflow.yaml --dry-run"};
    static void define(Builder& b, RunArgs& a) {
        b.positional("FILE", a.file, "Path to YAML workflow file");
        b.value("-a,--app", a.app, "APP", "Override the default app in the workflow");
        b.app->add_flag("--dry-run", a.dry_run, "Validate without executing");
    }
};

template <>
struct Def<ObserveArgs> {
    static constexpr Header header{"observe", "", "Interactive TUI tree explorer",
         "Interactive TUI tree explorer\n\nNavigate the accessibility tree in real time. Keys: j/k navigate, Enter "
         "expand, / search, y copy, q quit"};
    static void define(Builder& b, ObserveArgs& a) {
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("-d,--depth", a.depth, "DEPTH", "Max tree depth [default: 10]");
        b.value("--refresh", a.refresh, "REFRESH", "Refresh interval in seconds [default: 2.0]");
    }
};

template <>
struct Def<SnapshotArgs> {
    static constexpr Header header{"snapshot", "snap", "Snapshot the accessibility tree with refs",
         "Snapshot the accessibility tree with refs\n\nThe primary command for AI agent workflows. Returns a "
         "compact tree with @refs (e.g., @e1, @e2) for each element. Use refs with other commands: `ovrin click "
         "@e5`\n\nExamples: ovrin snapshot --app Calculator -i -c ovrin snapshot --app Music -i -c -d 8"};
    static void define(Builder& b, SnapshotArgs& a) {
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("-d,--depth", a.depth, "DEPTH", "Max tree depth");
        b.app->add_flag("-i,--interactive", a.interactive,
                    "Show only interactive elements (buttons, inputs, links)");
        b.app->add_flag("-c,--compact", a.compact, "Remove empty structural elements");
        b.app->add_flag("--prune", a.prune,
                        "Fewer characters, the same refs: drop unnamed containers without a ref or value "
                        "(lifting their children), put the root and its only children on one head line, "
                        "leave plain names unquoted and refs unbracketed (@e5), show a label's ref on the "
                        "line of the field it names (label=@e4)");
    }
};

template <>
struct Def<BatchArgs> {
    static constexpr Header header{"batch", "", "Execute multiple commands from stdin",
         "Execute multiple commands from stdin\n\nPipe a JSON array of commands to avoid per-command startup "
         "cost.\n\nExamples: echo '[[\"click\",\"@e5\"],[\"click\",\"@e8\"]]' | ovrin batch echo "
         "'[[\"click\",\"@e1\"]]' | ovrin batch --bail"};
    static void define(Builder& b, BatchArgs& a) {
        b.app->add_flag("--bail", a.bail, "Stop on first error");
    }
};

template <>
struct Def<ScreenshotArgs> {
    static constexpr Header header{"screenshot", "", "Take a screenshot",
         "Take a screenshot\n\nA PNG, scaled down to --max-width. Examples: ovrin screenshot ovrin screenshot "
         "--path /tmp/screen.png ovrin screenshot --app Calculator --mark ovrin screenshot -e @e5"};
    static void define(Builder& b, ScreenshotArgs& a) {
        b.value("--path", a.path, "PATH", "Save path (auto-generated if omitted)");
        b.value("-a,--app", a.app, "APP", "Capture only this app's window");
        b.value("-e,--element", a.element, "SELECTOR",
                "Crop to this element (a reference or selector; its app's window is captured)");
        CLI::Option* width = b.value("--max-width", a.max_width, "PIXELS",
                                     "Scale down to at most this many pixels wide [default: 1280]");
        b.facts[width].minimum = kMinScreenshotWidth;
        b.facts[width].maximum = kMaxScreenshotWidth;
        b.app->add_flag("--mark", a.mark,
                        "Mark each actionable element with a box and its @eN reference, saved as a "
                        "snapshot's are (needs --app or --element)");
    }
};

template <>
struct Def<WindowsArgs> {
    static constexpr Header header{"windows", "", "List windows for an app", ""};
    static void define(Builder& b, WindowsArgs& a) {
        b.value("-a,--app", a.app, "APP", kApp);
    }
};

template <>
struct Def<MoveWindowArgs> {
    static constexpr Header header{"move-window", "", "Move an app's window to a position", ""};
    static void define(Builder& b, MoveWindowArgs& a) {
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("--x", a.x, "X", "X position")->required();
        b.value("--y", a.y, "Y", "Y position")->required();
    }
};

template <>
struct Def<ResizeWindowArgs> {
    static constexpr Header header{"resize-window", "", "Resize an app's window", ""};
    static void define(Builder& b, ResizeWindowArgs& a) {
        b.value("-a,--app", a.app, "APP", kApp);
        b.value("--width", a.width, "WIDTH", "Width")->required();
        b.value("--height", a.height, "HEIGHT", "Height")->required();
    }
};

template <>
struct Def<FocusedArgs> {
    static constexpr Header header{"focused", "", "Get the currently focused element", ""};
    static void define(Builder&, FocusedArgs&) {}
};

template <>
struct Def<TextArgs> {
    static constexpr Header header{"text", "", "Get all visible text from an app",
         "Get all visible text from an app\n\nTraverses the full tree — use `get-value` for specific elements."};
    static void define(Builder& b, TextArgs& a) {
        b.value("-a,--app", a.app, "APP", kApp);
    }
};

template <>
struct Def<AppsArgs> {
    static constexpr Header header{"apps", "", "List running applications", ""};
    static void define(Builder&, AppsArgs&) {}
};

template <>
struct Def<CheckPermissionsArgs> {
    static constexpr Header header{"check-permissions", "check", "Check if accessibility permissions are granted", ""};
    static void define(Builder&, CheckPermissionsArgs&) {}
};

template <>
struct Def<CompletionsArgs> {
    static constexpr Header header{"completions", "", "Generate shell completions",
         "Generate shell completions\n\nOutput shell completions to stdout.\n\nSetup: ovrin completions bash > "
         "/etc/bash_completion.d/ovrin ovrin completions zsh  > \"${fpath[1]}/_ovrin\" ovrin completions fish > "
         "~/.config/fish/completions/ovrin.fish"};
    static void define(Builder& b, CompletionsArgs& a) {
        auto* shell = b.app->add_option_function<std::string>(
                           "SHELL",
                           [&a](const std::string& name) {
                               const auto& names = shell_names();
                               auto at = std::find(names.begin(), names.end(), name) - names.begin();
                               a.shell = static_cast<Shell>(at);
                           },
                           "Shell to generate completions for")
                          ->required()
                          ->type_name("")
                          ->check(CLI::IsMember(shell_names()));
        b.choose(shell, shell_names());
    }
};

template <>
struct Def<McpArgs> {
    static constexpr Header header{"mcp", "", "Serve the commands to an agent host over stdio or HTTP",
         "Serve the commands to an agent host over stdio or HTTP\n\nSpeaks the Model Context Protocol: one "
         "JSON-RPC message per line on stdin and stdout, every command a tool. Logs go to stderr.\n\nSetup: "
         "{\"command\": \"ovrin\", \"args\": [\"mcp\"]}\n\nWith --http, serves the Streamable HTTP "
         "transport at http://ADDRESS:PORT/mcp instead: on loopback unless an address is given, every request "
         "with the bearer token printed at start (or read from --token-file)."};
    static void define(Builder& b, McpArgs& a) {
        b.value("--http", a.http, "ADDRESS:PORT",
                "Serve over HTTP at this address and port (PORT alone: 127.0.0.1; port 0: any free one)");
        b.value("--token-file", a.token_file, "PATH",
                "Read the bearer token from this file instead of making one (needs --http)");
        b.app->add_option("--allow-origin", a.allow_origins,
                          "Also accept requests from pages of this origin, e.g. https://host.example (needs --http)")
            ->type_name("ORIGIN");
        CLI::Option* sessions = b.value("--max-sessions", a.max_sessions, "N",
                                        "HTTP sessions open at once [default: 16]");
        b.facts[sessions].minimum = 1;
        CLI::Option* idle = b.value("--idle-timeout", a.idle_timeout, "SECONDS",
                                    "End an HTTP session unused this long [default: 1800]");
        b.facts[idle].minimum = 1;
    }
};

// The arguments of every command, one object each, in the Command variant's order.
template <class Variant>
struct TupleOf;
template <class... T>
struct TupleOf<std::variant<T...>> {
    using type = std::tuple<T...>;
};
using AllArgs = TupleOf<Command>::type;
static_assert(std::tuple_size_v<AllArgs> == std::variant_size_v<Command>);

}  // namespace ovrin::cli::table
