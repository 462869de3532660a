// The parsed command line: global options and one Command holding the subcommand's
// own arguments. The parser itself (CLI11) stays inside args.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "app/wait.h"

namespace ovrin::cli {

using OptText = std::optional<std::string>;

// One struct per subcommand, fields named after its options; positionals first.
// Optional values the parser leaves absent are defaulted by the handlers.
struct TreeArgs {
    OptText app;
    std::optional<std::uint32_t> depth;
    friend bool operator==(const TreeArgs&, const TreeArgs&) = default;
};
struct FindArgs {
    std::string selector;
    OptText app;
    std::optional<std::uint32_t> depth;
    friend bool operator==(const FindArgs&, const FindArgs&) = default;
};
struct ClickArgs {
    OptText selector;
    OptText app;
    std::optional<double> x;
    std::optional<double> y;
    OptText button;
    std::optional<std::uint32_t> count;
    OptText expect;
    friend bool operator==(const ClickArgs&, const ClickArgs&) = default;
};
struct TypeArgs {
    std::string text;
    OptText selector;
    OptText app;
    bool submit = false;
    bool append = false;
    OptText expect;
    friend bool operator==(const TypeArgs&, const TypeArgs&) = default;
};
struct KeyArgs {
    std::string key;
    OptText app;
    OptText expect;
    friend bool operator==(const KeyArgs&, const KeyArgs&) = default;
};
struct ScrollToArgs {
    std::string selector;
    OptText app;
    friend bool operator==(const ScrollToArgs&, const ScrollToArgs&) = default;
};
struct ScrollArgs {
    std::string direction;
    std::optional<std::uint32_t> amount;
    OptText app;
    OptText at_selector;
    OptText expect;
    friend bool operator==(const ScrollArgs&, const ScrollArgs&) = default;
};
struct DragArgs {
    OptText from;
    OptText to;
    OptText app;
    std::optional<double> from_x;
    std::optional<double> from_y;
    std::optional<double> to_x;
    std::optional<double> to_y;
    friend bool operator==(const DragArgs&, const DragArgs&) = default;
};
struct WaitForArgs {
    std::string selector;
    // Milliseconds; by default as often as every other wait looks.
    std::uint64_t interval = std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval).count();
    friend bool operator==(const WaitForArgs&, const WaitForArgs&) = default;
};
struct EnsureTextArgs {
    std::string selector;
    std::string text;
    friend bool operator==(const EnsureTextArgs&, const EnsureTextArgs&) = default;
};
struct GetValueArgs {
    std::string selector;
    OptText app;
    friend bool operator==(const GetValueArgs&, const GetValueArgs&) = default;
};
struct OpenArgs {
    std::string app;
    bool wait = false;
    friend bool operator==(const OpenArgs&, const OpenArgs&) = default;
};
struct RunArgs {
    std::string file;
    OptText app;
    bool dry_run = false;
    friend bool operator==(const RunArgs&, const RunArgs&) = default;
};
struct ObserveArgs {
    OptText app;
    std::uint32_t depth = 10;
    double refresh = 2.0;  // seconds
    friend bool operator==(const ObserveArgs&, const ObserveArgs&) = default;
};
struct SnapshotArgs {
    OptText app;
    std::optional<std::uint32_t> depth;
    bool interactive = false;
    bool compact = false;
    bool prune = false;
    friend bool operator==(const SnapshotArgs&, const SnapshotArgs&) = default;
};
struct BatchArgs {
    bool bail = false;
    friend bool operator==(const BatchArgs&, const BatchArgs&) = default;
};
// The widths a screenshot may be scaled to: wide enough to read, small enough to send.
inline constexpr std::uint32_t kMinScreenshotWidth = 16;
inline constexpr std::uint32_t kMaxScreenshotWidth = 4096;
struct ScreenshotArgs {
    OptText path;
    OptText app;
    OptText element{};               // a reference or selector to crop to
    std::uint32_t max_width = 1280;  // scaled down to at most this wide
    bool mark = false;               // boxes and @eN labels of the app's actionable elements
    friend bool operator==(const ScreenshotArgs&, const ScreenshotArgs&) = default;
};
struct WindowsArgs {
    OptText app;
    friend bool operator==(const WindowsArgs&, const WindowsArgs&) = default;
};
struct MoveWindowArgs {
    OptText app;  // required by the handler, not by the parser
    double x = 0;
    double y = 0;
    friend bool operator==(const MoveWindowArgs&, const MoveWindowArgs&) = default;
};
struct ResizeWindowArgs {
    OptText app;  // required by the handler, not by the parser
    double width = 0;
    double height = 0;
    friend bool operator==(const ResizeWindowArgs&, const ResizeWindowArgs&) = default;
};
struct FocusedArgs {
    friend bool operator==(const FocusedArgs&, const FocusedArgs&) = default;
};
struct TextArgs {
    OptText app;
    friend bool operator==(const TextArgs&, const TextArgs&) = default;
};
struct AppsArgs {
    friend bool operator==(const AppsArgs&, const AppsArgs&) = default;
};
struct CheckPermissionsArgs {
    friend bool operator==(const CheckPermissionsArgs&, const CheckPermissionsArgs&) = default;
};

enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };
struct CompletionsArgs {
    Shell shell = Shell::Bash;
    friend bool operator==(const CompletionsArgs&, const CompletionsArgs&) = default;
};

// Serves the commands to an agent host over standard input and output.
struct McpArgs {
    OptText http{};        // ADDRESS:PORT to serve the HTTP transport at; none: stdio
    OptText token_file{};  // the bearer token's file; none: one is made at start
    std::vector<std::string> allow_origins{};  // browser origins accepted besides loopback ones
    std::uint32_t max_sessions = 16;           // HTTP sessions open at once
    std::uint32_t idle_timeout = 1800;         // seconds before an unused HTTP session ends
    friend bool operator==(const McpArgs&, const McpArgs&) = default;
};

// The 26 subcommands, in declaration order (also the order of the help listing).
using Command = std::variant<TreeArgs, FindArgs, ClickArgs, TypeArgs, KeyArgs, ScrollToArgs, ScrollArgs,
                             DragArgs, WaitForArgs, EnsureTextArgs, GetValueArgs, OpenArgs, RunArgs,
                             ObserveArgs, SnapshotArgs, BatchArgs, ScreenshotArgs, WindowsArgs,
                             MoveWindowArgs, ResizeWindowArgs, FocusedArgs, TextArgs, AppsArgs,
                             CheckPermissionsArgs, CompletionsArgs, McpArgs>;

// The subcommand's name as typed on the command line ("wait-for", "check-permissions").
std::string_view command_name(const Command& command);

struct Cli {
    bool human = false;
    bool compact = false;
    double timeout = 5;  // seconds; the parser refuses values no duration can hold
    bool verbose = false;
    bool cdp = false;
    std::optional<std::uint16_t> cdp_port;
    bool no_cdp = false;
    // References kept apart under this name (checked); none: the one refs file, or the
    // environment's OVRIN_SESSION, which the entry point reads.
    std::optional<std::string> session;
    Command command;
};

// Why parsing did not produce a Cli: a help or version request (status 0, `text` is for
// standard output) or a usage error (status 2, `text` is for standard error).
// `message` is the parser's one-line error text (for help and version, the text itself).
struct ParseExit {
    int status = 2;
    std::string text;
    std::string message;
};

using ParseResult = std::variant<Cli, ParseExit>;

// Parses a full argument list, program name first. Never exits the process and never
// prints; batch mode calls it once per command line.
ParseResult parse_args(const std::vector<std::string>& argv);

// The debugging port an OVRIN_CDP_PORT setting names (for `ovrin mcp`, whose host
// configures it by its environment; --cdp-port wins): none when unset or empty, an
// error naming the setting for anything but a port number from 1 to 65535.
Result<std::optional<std::uint16_t>> cdp_port_setting(const char* value);

// The parser built once for many command lines, each parsed exactly as parse_args parses
// it alone: nothing of one line (a value, a chosen command, a help request) reaches the
// next. For a caller that parses line after line for as long as it runs (the tool
// server), where building the whole command table again costs more than the parse.
// One thread at a time.
class Parser {
public:
    Parser();
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    [[nodiscard]] ParseResult parse(const std::vector<std::string>& argv);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The command definition as plain data, for the shell-completion generator.
struct OptionSpec {
    std::vector<std::string> names;   // "-a", "--app"; empty for a positional
    std::string value_name;           // "APP"; the positional's own name ("SELECTOR")
    std::string help;
    bool takes_value = false;         // false for flags
    bool required = false;
    std::vector<std::string> choices; // the accepted values, when the set is fixed
    // What the value is read as: "boolean" (a flag), "string", "integer" or "number",
    // and the bounds the parser holds it to, when it has any.
    std::string type = "string";
    std::optional<double> minimum;
    std::optional<double> maximum;
};
struct CommandShape {
    std::string name;
    std::vector<std::string> aliases;
    std::string about;                // one-line description
    std::string long_about;           // the --help description (empty: the one line)
    std::vector<OptionSpec> options;
    std::vector<OptionSpec> positionals;
    std::vector<CommandShape> subcommands;
};
CommandShape describe_commands();


}  // namespace ovrin::cli
