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

#include "app/snapshot.h"
#include "cli/command_table.h"

namespace ovrin::cli {
namespace {

using namespace table;

constexpr const char* kShortAbout = "Computer use for AI agents";
constexpr const char* kLongAbout =
    "ovrin — control any desktop app from the command line via the accessibility tree.\n\n"
    "Click buttons, type text, read screens — all without stealing focus.\n"
    "Built for AI agents. Works for humans too.\n\n"
    "All output is JSON by default (machine-readable). Use --human for pretty output.";
constexpr const char* kAfterHelp =
    "Quick start:\n"
    "  ovrin apps                              # list running apps\n"
    "  ovrin snapshot --app Calculator -i -c    # interactive elements with refs\n"
    "  ovrin click @e5                          # click by ref\n"
    "  ovrin type \"hello\" -s @e3                # type into element\n"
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
        auto* timeout = app_.add_option_function<std::string>(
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
        facts_[timeout] = {{}, "number", 0.0, max_timeout_seconds()};
        app_.add_flag("-v,--verbose", cli_.verbose, "Show debug traces (selector resolution, timing)");
        app_.add_flag("--cdp", cli_.cdp, "Force CDP (Chrome DevTools Protocol) mode");
        Builder{&app_, facts_}.value("--cdp-port", cli_.cdp_port, "CDP_PORT", "CDP port override");
        app_.add_flag("--no-cdp", cli_.no_cdp, "Disable CDP auto-detection");
        app_.add_option_function<std::string>(
                "--session",
                [this](const std::string& s) {
                    if (auto ok = check_session_name(s); !ok) throw CLI::ValidationError("--session", ok.error().text);
                    cli_.session = s;
                },
                "Keep references apart under this name (~/.ovrin/sessions/NAME.json) [env: OVRIN_SESSION]")
            ->type_name("NAME");

        define_all(std::make_index_sequence<std::variant_size_v<Command>>{});
    }

    CLI::App& app() { return app_; }

    // Back to the state of a new definition: CLI11 forgets what it parsed, and the
    // values the callbacks wrote, which it does not own, go back to their defaults.
    void reset() {
        app_.clear();
        cli_ = Cli{};
        args_ = AllArgs{};
        formatter_->brief = false;
    }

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
    // Adds each command in declaration order (the order of the help listing).
    template <std::size_t... I>
    void define_all(std::index_sequence<I...>) {
        (define_one<I>(), ...);
    }

    template <std::size_t I>
    void define_one() {
        using Args = std::variant_alternative_t<I, Command>;
        Builder b{sub(Def<Args>::header), facts_};
        Def<Args>::define(b, std::get<I>(args_));
    }

    CLI::App* sub(const Header& h) {
        CLI::App* s = app_.add_subcommand(std::string(h.name), std::string(h.about));
        s->footer("");  // the quick start belongs to the top-level help only
        if (!h.alias.empty()) s->alias(std::string(h.alias));
        if (!h.long_about.empty()) formatter_->long_about[s] = std::string(h.long_about);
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
        if (auto it = formatter_->long_about.find(&a); it != formatter_->long_about.end()) def.long_about = it->second;
        for (const CLI::Option* o : a.get_options()) {
            OptionSpec opt;
            for (const auto& n : o->get_snames()) opt.names.push_back("-" + n);
            for (const auto& n : o->get_lnames()) opt.names.push_back("--" + n);
            opt.help = o->get_description();
            opt.takes_value = o->get_expected_max() != 0;  // flags expect no value
            opt.required = o->get_required();
            opt.value_name = o->get_positional() ? o->get_name() : o->get_type_name();
            if (auto it = facts_.find(o); it != facts_.end()) {
                opt.choices = it->second.choices;
                opt.type = it->second.type;
                opt.minimum = it->second.minimum;
                opt.maximum = it->second.maximum;
            }
            if (!opt.takes_value) opt.type = "boolean";
            (o->get_positional() ? def.positionals : def.options).push_back(std::move(opt));
        }
        return def;
    }

    CLI::App app_;
    std::shared_ptr<HelpFormatter> formatter_;
    Cli cli_;
    AllArgs args_;
    std::map<const CLI::Option*, Facts> facts_;
};

// Parses with `def`, which must be new or reset.
ParseResult parse_with(Definition& def, const std::vector<std::string>& argv) {
    CLI::App& app = def.app();
    try {
        std::vector<std::string> rest(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
        for (std::string& word : rest)
            if (word == "++") word = kPlusPlus;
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
    return def.result();
}

}  // namespace

Result<std::optional<std::uint16_t>> cdp_port_setting(const char* value) {
    if (!value || !*value) return std::optional<std::uint16_t>();
    std::uint16_t port = 0;
    try {
        port = table::convert<std::uint16_t>(value, "OVRIN_CDP_PORT");
    } catch (const CLI::ValidationError&) {
        port = 0;
    }
    if (port == 0)
        return fail(Error::platform(std::string("OVRIN_CDP_PORT: invalid value '") + value +
                              "': expected a port number from 1 to 65535"));
    return std::optional<std::uint16_t>(port);
}

ParseResult parse_args(const std::vector<std::string>& argv) {
    Definition def;
    return parse_with(def, argv);
}

struct Parser::Impl {
    Definition def;
};

Parser::Parser() : impl_(std::make_unique<Impl>()) {}
Parser::~Parser() = default;

ParseResult Parser::parse(const std::vector<std::string>& argv) {
    impl_->def.reset();
    return parse_with(impl_->def, argv);
}

CommandShape describe_commands() {
    Definition def;
    return def.describe();
}

std::string_view command_name(const Command& command) {
    return std::visit([](const auto& args) { return Def<std::decay_t<decltype(args)>>::header.name; }, command);
}

}  // namespace ovrin::cli
