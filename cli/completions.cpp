#include "cli/completions.h"

#include <fmt/format.h>

namespace ovrin::cli {
namespace {

constexpr const char* kBin = "ovrin";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string one_line(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\n' || c == '\t') c = ' ';
    return out;
}

// Every name a subcommand answers to.
std::vector<std::string> names_of(const CommandShape& c) {
    std::vector<std::string> names{c.name};
    names.insert(names.end(), c.aliases.begin(), c.aliases.end());
    return names;
}

std::vector<std::string> value_option_names(const CommandShape& c) {
    std::vector<std::string> out;
    for (const auto& o : c.options)
        if (o.takes_value) out.insert(out.end(), o.names.begin(), o.names.end());
    return out;
}

// Words offered at a level: option names, fixed positional values, subcommand names.
std::vector<std::string> words_of(const CommandShape& c) {
    std::vector<std::string> out;
    for (const auto& o : c.options) out.insert(out.end(), o.names.begin(), o.names.end());
    for (const auto& p : c.positionals) out.insert(out.end(), p.choices.begin(), p.choices.end());
    for (const auto& s : c.subcommands) out.push_back(s.name);
    return out;
}

// ---- bash ----------------------------------------------------------------------------

std::string bash_case(const CommandShape& c, const std::string& pattern) {
    std::string out = fmt::format("        {})\n", pattern);
    auto takes = value_option_names(c);
    if (!takes.empty())
        out += fmt::format(
            "            case \"${{prev}}\" in\n"
            "                {})\n"
            "                    return 0\n"
            "                    ;;\n"
            "            esac\n",
            join(takes, "|"));
    out += fmt::format("            opts=\"{}\"\n            ;;\n", join(words_of(c), " "));
    return out;
}

std::string bash_script(const CommandShape& root) {
    std::string s;
    s += fmt::format("_{}() {{\n", kBin);
    s += "    local i cur prev cmd opts\n"
         "    COMPREPLY=()\n"
         "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "    prev=\"\"\n"
         "    if [[ ${COMP_CWORD} -gt 0 ]]; then\n"
         "        prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "    fi\n"
         "    cmd=\"\"\n"
         "    i=1\n"
         "    while [[ ${i} -lt ${COMP_CWORD} ]]; do\n"
         "        case \"${COMP_WORDS[i]}\" in\n";
    auto global_takes = value_option_names(root);
    if (!global_takes.empty())
        s += fmt::format("            {})\n                i=$((i + 1))\n                ;;\n", join(global_takes, "|"));
    s += "            -*)\n"
         "                ;;\n"
         "            *)\n"
         "                cmd=\"${COMP_WORDS[i]}\"\n"
         "                break\n"
         "                ;;\n"
         "        esac\n"
         "        i=$((i + 1))\n"
         "    done\n\n"
         "    case \"${cmd}\" in\n";
    s += bash_case(root, "\"\"");
    for (const auto& sub : root.subcommands) s += bash_case(sub, join(names_of(sub), "|"));
    s += "        *)\n"
         "            return 0\n"
         "            ;;\n"
         "    esac\n"
         "    COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n"
         "    return 0\n"
         "}\n\n";
    s += fmt::format(
        "if [[ \"${{BASH_VERSINFO[0]}}\" -eq 4 && \"${{BASH_VERSINFO[1]}}\" -ge 4 || \"${{BASH_VERSINFO[0]}}\" -gt 4 "
        "]]; then\n"
        "    complete -F _{0} -o nosort -o bashdefault -o default {0}\n"
        "else\n"
        "    complete -F _{0} -o bashdefault -o default {0}\n"
        "fi\n",
        kBin);
    return s;
}

// ---- zsh -----------------------------------------------------------------------------

// Text inside a single-quoted _arguments item, where [ ] : and \ are special.
std::string zsh_escape(std::string_view text) {
    std::string out;
    for (char c : one_line(text)) {
        switch (c) {
            case '\'': out += "'\\''"; break;
            case '\\': out += "\\\\"; break;
            case '[': out += "\\["; break;
            case ']': out += "\\]"; break;
            case ':': out += "\\:"; break;
            default: out += c;
        }
    }
    return out;
}

// A description for _describe: after the name's colon only the single quotes matter.
std::string zsh_describe_escape(std::string_view text) {
    std::string out;
    for (char c : one_line(text)) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
}

std::string zsh_action(const OptionSpec& o) {
    if (!o.choices.empty()) return "(" + join(o.choices, " ") + ")";
    return "_default";
}

std::string zsh_option(const OptionSpec& o) {
    std::string help = zsh_escape(o.help);
    std::string names;
    if (o.names.size() == 1) {
        std::string n = o.names[0];
        if (o.takes_value) n += n.starts_with("--") ? "=" : "+";
        names = "'" + n;
    } else {
        std::vector<std::string> forms;
        for (auto n : o.names) {
            if (o.takes_value) n += n.starts_with("--") ? "=" : "+";
            forms.push_back(n);
        }
        names = "'(" + join(o.names, " ") + ")'{" + join(forms, ",") + "}'";
    }
    std::string out = names + "[" + help + "]";
    if (o.takes_value) out += ":" + zsh_escape(o.value_name) + ":" + zsh_action(o);
    return out + "' \\\n";
}

std::string zsh_positional(const OptionSpec& p) {
    return fmt::format("'{}{} -- {}:{}' \\\n", p.required ? ":" : "::", zsh_escape(p.value_name), zsh_escape(p.help),
                       zsh_action(p));
}

std::string zsh_script(const CommandShape& root) {
    std::string s = fmt::format("#compdef {0}\n\nautoload -U is-at-least\n\n_{0}() {{\n", kBin);
    s += "    typeset -A opt_args\n"
         "    typeset -a _arguments_options\n"
         "    local ret=1\n\n"
         "    if is-at-least 5.2; then\n"
         "        _arguments_options=(-s -S -C)\n"
         "    else\n"
         "        _arguments_options=(-s -C)\n"
         "    fi\n\n"
         "    local context curcontext=\"$curcontext\" state line\n"
         "    _arguments \"${_arguments_options[@]}\" \\\n";
    for (const auto& o : root.options) s += zsh_option(o);
    s += fmt::format("\": :_{0}_commands\" \\\n\"*::: :->{0}\" \\\n&& ret=0\n", kBin);
    s += fmt::format(
        "    case $state in\n"
        "    ({0})\n"
        "        words=($line[1] \"${{words[@]}}\")\n"
        "        (( CURRENT += 1 ))\n"
        "        curcontext=\"${{curcontext%:*:*}}:{0}-command-$line[1]:\"\n"
        "        case $line[1] in\n",
        kBin);
    for (const auto& sub : root.subcommands) {
        s += fmt::format("            ({})\n_arguments \"${{_arguments_options[@]}}\" \\\n", join(names_of(sub), "|"));
        for (const auto& o : sub.options) s += zsh_option(o);
        for (const auto& p : sub.positionals) s += zsh_positional(p);
        s += "&& ret=0\n;;\n";
    }
    s += "        esac\n"
         "    ;;\n"
         "esac\n"
         "}\n\n";
    s += fmt::format("(( $+functions[_{0}_commands] )) ||\n_{0}_commands() {{\n    local commands; commands=(\n", kBin);
    for (const auto& sub : root.subcommands)
        s += fmt::format("'{}:{}' \\\n", sub.name, zsh_describe_escape(sub.about));
    s += fmt::format("    )\n    _describe -t commands '{0} commands' commands \"$@\"\n}}\n\n", kBin);
    s += fmt::format(
        "if [ \"$funcstack[1]\" = \"_{0}\" ]; then\n"
        "    _{0} \"$@\"\n"
        "else\n"
        "    compdef _{0} {0}\n"
        "fi\n",
        kBin);
    return s;
}

// ---- fish ----------------------------------------------------------------------------

std::string fish_quote(std::string_view text) {
    std::string out = "'";
    for (char c : one_line(text)) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string fish_option(const std::string& condition, const OptionSpec& o) {
    std::string line = fmt::format("complete -c {} -n \"{}\"", kBin, condition);
    for (const auto& n : o.names) {
        if (n.starts_with("--")) line += " -l " + n.substr(2);
        else if (n.size() == 2) line += " -s " + n.substr(1);
        else line += " -o " + n.substr(1);
    }
    line += " -d " + fish_quote(o.help);
    if (o.takes_value) line += o.choices.empty() ? " -r" : " -r -f -a \"" + join(o.choices, " ") + "\"";
    return line + "\n";
}

std::string fish_script(const CommandShape& root) {
    std::string s;
    const std::string top = "__fish_use_subcommand";
    for (const auto& o : root.options) s += fish_option(top, o);
    for (const auto& sub : root.subcommands)
        s += fmt::format("complete -c {} -n \"{}\" -f -a \"{}\" -d {}\n", kBin, top, sub.name, fish_quote(sub.about));
    for (const auto& sub : root.subcommands) {
        std::string cond = "__fish_seen_subcommand_from " + join(names_of(sub), " ");
        for (const auto& o : sub.options) s += fish_option(cond, o);
        for (const auto& p : sub.positionals)
            if (!p.choices.empty())
                s += fmt::format("complete -c {} -n \"{}\" -f -a \"{}\" -d {}\n", kBin, cond, join(p.choices, " "),
                                 fish_quote(p.help));
    }
    return s;
}

// ---- elvish and powershell (single-quoted strings double their quotes) -----------------

struct Candidate {
    std::string text;
    std::string help;
    bool is_option;
};

// What is offered after `ovrin` (with its subcommands) or after a subcommand.
std::vector<Candidate> candidates(const CommandShape& c, bool with_subcommands) {
    std::vector<Candidate> out;
    for (const auto& o : c.options)
        for (const auto& n : o.names) out.push_back({n, o.help, true});
    for (const auto& p : c.positionals)
        for (const auto& v : p.choices) out.push_back({v, p.help, false});
    if (with_subcommands)
        for (const auto& sub : c.subcommands) out.push_back({sub.name, sub.about, false});
    return out;
}

// Calls `level(key, def, with_subcommands)` for `ovrin` and for every name of every
// subcommand ("ovrin;get-value", "ovrin;gv").
template <class Level>
void for_each_level(const CommandShape& root, Level level) {
    level(std::string(kBin), root, true);
    for (const auto& sub : root.subcommands)
        for (const auto& name : names_of(sub)) level(std::string(kBin) + ";" + name, sub, false);
}

std::string single_quote(std::string_view text) {
    std::string out = "'";
    for (char c : one_line(text)) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The global options that take a value, as a quoted list: the word after them is that
// value, not the subcommand.
std::string quoted_value_options(const CommandShape& root, std::string_view sep) {
    std::vector<std::string> quoted;
    for (const auto& name : value_option_names(root)) quoted.push_back(single_quote(name));
    return join(quoted, sep);
}

std::string elvish_script(const CommandShape& root) {
    std::string global_values = quoted_value_options(root, " ");
    std::string s = fmt::format(
        "use builtin;\n"
        "use str;\n\n"
        "set edit:completion:arg-completer[{0}] = {{|@words|\n"
        "    fn spaces {{|n|\n"
        "        builtin:repeat $n ' ' | str:join ''\n"
        "    }}\n"
        "    fn cand {{|text desc|\n"
        "        edit:complex-candidate $text &display=$text' '(spaces (- 14 (wcswidth $text)))$desc\n"
        "    }}\n"
        "    var command = '{0}'\n"
        "    var skip = $false\n"
        "    for word $words[1..-1] {{\n"
        "        if $skip {{\n"
        "            set skip = $false\n"
        "            continue\n"
        "        }}\n"
        "        if (has-value [{1}] $word) {{\n"
        "            set skip = $true\n"
        "            continue\n"
        "        }}\n"
        "        if (str:has-prefix $word '-') {{\n"
        "            continue\n"
        "        }}\n"
        "        set command = $command';'$word\n"
        "        break\n"
        "    }}\n"
        "    var completions = [\n",
        kBin, global_values);
    auto level = [&](const std::string& key, const CommandShape& c, bool with_subcommands) {
        s += fmt::format("        &{}= {{\n", single_quote(key));
        for (const auto& k : candidates(c, with_subcommands))
            s += fmt::format("            cand {} {}\n", k.text, single_quote(k.help));
        s += "        }\n";
    };
    for_each_level(root, level);
    s += "    ]\n"
         "    if (has-key $completions $command) {\n"
         "        $completions[$command]\n"
         "    }\n"
         "}\n";
    return s;
}

std::string powershell_script(const CommandShape& root) {
    std::string global_values = quoted_value_options(root, ", ");
    std::string s = fmt::format(
        "using namespace System.Management.Automation\n"
        "using namespace System.Management.Automation.Language\n\n"
        "Register-ArgumentCompleter -Native -CommandName '{0}' -ScriptBlock {{\n"
        "    param($wordToComplete, $commandAst, $cursorPosition)\n\n"
        "    $commandElements = $commandAst.CommandElements\n"
        "    $command = '{0}'\n"
        "    $skip = $false\n"
        "    for ($i = 1; $i -lt $commandElements.Count; $i++) {{\n"
        "        $element = $commandElements[$i]\n"
        "        if ($skip) {{\n"
        "            # the value of a global option, a number as often as not\n"
        "            $skip = $false\n"
        "            continue\n"
        "        }}\n"
        "        if ($element -isnot [StringConstantExpressionAst] -or\n"
        "            $element.StringConstantType -ne [StringConstantType]::BareWord -or\n"
        "            $element.Value -eq $wordToComplete) {{\n"
        "            break\n"
        "        }}\n"
        "        $value = $element.Value\n"
        "        if (@({1}) -contains $value) {{\n"
        "            $skip = $true\n"
        "            continue\n"
        "        }}\n"
        "        if ($value.StartsWith('-')) {{\n"
        "            continue\n"
        "        }}\n"
        "        $command = $command + ';' + $value\n"
        "        break\n"
        "    }}\n\n"
        "    $completions = @(switch ($command) {{\n",
        kBin, global_values);
    auto level = [&](const std::string& key, const CommandShape& c, bool with_subcommands) {
        s += fmt::format("        {} {{\n", single_quote(key));
        for (const auto& k : candidates(c, with_subcommands))
            s += fmt::format("            [CompletionResult]::new({0}, {0}, [CompletionResultType]::{1}, {2})\n",
                             single_quote(k.text), k.is_option ? "ParameterName" : "ParameterValue",
                             single_quote(k.help.empty() ? k.text : k.help));
        s += "            break\n        }\n";
    };
    for_each_level(root, level);
    s += "    })\n\n"
         "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n"
         "        Sort-Object -Property ListItemText\n"
         "}\n";
    return s;
}

}  // namespace

std::string completion_script(Shell shell, const CommandShape& commands) {
    switch (shell) {
        case Shell::Bash: return bash_script(commands);
        case Shell::Elvish: return elvish_script(commands);
        case Shell::Fish: return fish_script(commands);
        case Shell::Powershell: return powershell_script(commands);
        case Shell::Zsh: return zsh_script(commands);
    }
    return {};
}

std::string completion_script(Shell shell) { return completion_script(shell, describe_commands()); }

}  // namespace ovrin::cli
