#include "cli/mcp/tools.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "posix/files.h"

namespace ovrin::cli::mcp {
namespace {

struct Hints {
    std::string_view command;
    bool read_only;
    bool destructive;  // may change what the user had (typed text, a pressed button)
    bool idempotent;
};

// One row per tool; a command missing here is refused by the test that walks the table.
constexpr std::array kHints{
    Hints{"tree", true, false, true},          Hints{"find", true, false, true},
    Hints{"click", false, true, false},        Hints{"type", false, true, false},
    Hints{"key", false, true, false},          Hints{"scroll-to", false, false, true},
    Hints{"scroll", false, false, false},      Hints{"drag", false, true, false},
    Hints{"wait-for", true, false, true},      Hints{"ensure-text", false, true, true},
    Hints{"get-value", true, false, true},     Hints{"open", false, false, true},
    Hints{"run", false, true, false},          Hints{"snapshot", true, false, true},
    Hints{"screenshot", false, false, false},  Hints{"windows", true, false, true},
    Hints{"move-window", false, false, true},  Hints{"resize-window", false, false, true},
    Hints{"focused", true, false, true},       Hints{"text", true, false, true},
    Hints{"apps", true, false, true},          Hints{"check-permissions", true, false, true},
};

const Hints* hints_of(std::string_view command) {
    auto it = std::find_if(kHints.begin(), kHints.end(), [&](const Hints& h) { return h.command == command; });
    return it == kHints.end() ? nullptr : &*it;
}

// The snapshot tool prunes unless told not to: agents pay for every character.
constexpr std::string_view kPrunedByDefault = "prune";

// A tool argument's name: the long option without its dashes, or the positional's
// name in lower case.
std::string property_name(const OptionSpec& o) {
    if (o.names.empty()) {
        std::string name = o.value_name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }
    for (const std::string& n : o.names)
        if (n.starts_with("--")) return n.substr(2);
    return o.names.front().substr(1);
}

bool is_help(const OptionSpec& o) {
    return std::find(o.names.begin(), o.names.end(), "--help") != o.names.end() ||
           std::find(o.names.begin(), o.names.end(), "-h") != o.names.end();
}

const OptionSpec* global_timeout(const CommandShape& root) {
    for (const OptionSpec& o : root.options)
        if (std::find(o.names.begin(), o.names.end(), "--timeout") != o.names.end()) return &o;
    return nullptr;
}

// A tool's arguments, in the order they are shown: positionals, options, then the
// call's own timeout.
std::vector<const OptionSpec*> arguments_of(const CommandShape& root, const CommandShape& command) {
    std::vector<const OptionSpec*> out;
    for (const OptionSpec& o : command.positionals) out.push_back(&o);
    for (const OptionSpec& o : command.options)
        if (!is_help(o)) out.push_back(&o);
    if (const OptionSpec* t = global_timeout(root)) out.push_back(t);
    return out;
}

json property_schema(const OptionSpec& o, std::string_view command) {
    json p = json::object();
    p["type"] = o.type;
    p["description"] = o.help;
    if (!o.choices.empty()) p["enum"] = o.choices;
    if (o.minimum) p["minimum"] = *o.minimum;
    if (o.maximum) p["maximum"] = *o.maximum;
    if (command == "snapshot" && property_name(o) == kPrunedByDefault) {
        p["description"] = o.help + " (default here; false gives the full tree)";
        p["default"] = true;
    }
    return p;
}

const CommandShape* find_command(const CommandShape& root, std::string_view name) {
    for (const CommandShape& c : root.subcommands)
        if (c.name == name) return &c;
    return nullptr;
}

std::string describe(const json& v) {
    if (v.is_boolean()) return "a boolean";
    if (v.is_number_integer() || v.is_number_unsigned()) return "an integer";
    if (v.is_number()) return "a number";
    if (v.is_string()) return "a string";
    if (v.is_null()) return "null";
    if (v.is_array()) return "an array";
    return "an object";
}

// The value as the command line would spell it, when it has the schema's type.
std::expected<std::string, std::string> spelled(const OptionSpec& o, const std::string& name, const json& v) {
    auto wrong = [&] {
        return std::unexpected(fmt::format("argument \"{}\" must be {}, not {}", name,
                                           o.type == "integer" ? "an integer" : "a " + o.type, describe(v)));
    };
    std::string text;
    if (o.type == "string") {
        if (!v.is_string()) return wrong();
        text = v.get<std::string>();
        if (!o.choices.empty() && std::find(o.choices.begin(), o.choices.end(), text) == o.choices.end())
            return std::unexpected(fmt::format("argument \"{}\" must be one of: {}", name, fmt::join(o.choices, ", ")));
        return text;
    }
    if (o.type == "integer") {
        if (!v.is_number_integer() && !v.is_number_unsigned()) return wrong();
    } else if (!v.is_number()) {
        return wrong();
    }
    const double d = v.get<double>();
    if ((o.minimum && d < *o.minimum) || (o.maximum && d > *o.maximum))
        return std::unexpected(fmt::format("argument \"{}\" is out of range", name));
    return v.dump();
}

}  // namespace

bool is_tool(std::string_view command) { return hints_of(command) != nullptr; }

bool is_read_only(std::string_view command) {
    const Hints* h = hints_of(command);
    return h != nullptr && h->read_only;
}

json tool_list(const CommandShape& root) {
    json tools = json::array();
    for (const CommandShape& c : root.subcommands) {
        const Hints* h = hints_of(c.name);
        if (h == nullptr) continue;
        json properties = json::object();
        json required = json::array();
        for (const OptionSpec* o : arguments_of(root, c)) {
            std::string name = property_name(*o);
            properties[name] = property_schema(*o, c.name);
            if (o->required) required.push_back(name);
        }
        json schema{{"type", "object"}, {"properties", std::move(properties)}};
        if (!required.empty()) schema["required"] = std::move(required);
        schema["additionalProperties"] = false;

        json annotations{{"readOnlyHint", h->read_only}, {"idempotentHint", h->idempotent}, {"openWorldHint", false}};
        if (!h->read_only) annotations["destructiveHint"] = h->destructive;
        tools.push_back(json{{"name", c.name},
                             {"description", c.long_about.empty() ? c.about : c.long_about},
                             {"inputSchema", std::move(schema)},
                             {"annotations", std::move(annotations)}});
    }
    return tools;
}

std::expected<std::vector<std::string>, std::string> tool_command_line(const CommandShape& root,
                                                                       std::string_view name, const json& arguments) {
    const CommandShape* command = is_tool(name) ? find_command(root, name) : nullptr;
    if (command == nullptr) return std::unexpected(fmt::format("unknown tool \"{}\"", name));
    if (!arguments.is_null() && !arguments.is_object())
        return std::unexpected(fmt::format("arguments must be an object, not {}", describe(arguments)));

    const std::vector<const OptionSpec*> known = arguments_of(root, *command);
    if (arguments.is_object()) {
        for (const auto& item : arguments.items()) {
            const std::string& key = item.key();
            bool found = std::any_of(known.begin(), known.end(), [&](const OptionSpec* o) { return property_name(*o) == key; });
            if (!found) return std::unexpected(fmt::format("unknown argument \"{}\" for tool \"{}\"", key, name));
        }
    }

    std::vector<std::string> globals{"ovrin"};
    std::vector<std::string> options;
    std::vector<std::string> positionals;
    bool gap = false;  // an absent optional positional: none after it can be placed
    for (const OptionSpec* o : known) {
        const std::string key = property_name(*o);
        const json* v = nullptr;
        if (arguments.is_object())
            if (auto it = arguments.find(key); it != arguments.end() && !it->is_null()) v = &*it;
        if (o->type == "boolean" && name == "snapshot" && key == kPrunedByDefault && v == nullptr) {
            options.push_back("--prune");
            continue;
        }
        if (v == nullptr) {
            if (o->required) return std::unexpected(fmt::format("missing required argument \"{}\"", key));
            if (o->names.empty()) gap = true;
            continue;
        }
        if (o->type == "boolean") {
            if (!v->is_boolean()) return std::unexpected(fmt::format("argument \"{}\" must be a boolean, not {}", key, describe(*v)));
            if (v->get<bool>()) options.push_back("--" + key);
            continue;
        }
        auto text = spelled(*o, key, *v);
        if (!text) return std::unexpected(text.error());
        if (o->names.empty()) {
            if (gap) return std::unexpected(fmt::format("argument \"{}\" needs the ones before it", key));
            positionals.push_back(std::move(*text));
        } else if (o == known.back() && key == "timeout") {
            globals.push_back("--timeout=" + *text);
        } else {
            // One word, "--name=value": a value starting with a dash stays a value.
            options.push_back("--" + key + "=" + *text);
        }
    }
    globals.push_back(std::string(name));
    globals.insert(globals.end(), options.begin(), options.end());
    if (!positionals.empty()) {
        // After "--" every word is a positional, whatever it looks like ("-5", "--help").
        globals.push_back("--");
        globals.insert(globals.end(), positionals.begin(), positionals.end());
    }
    return globals;
}

json tool_result(const Ran& ran) {
    json content = json::array();
    json structured;
    const std::string& main = ran.status == 0 || ran.report.empty() ? ran.out : ran.report;
    const std::string& shown = main.empty() && ran.status != 0 ? ran.notes : main;
    if (!shown.empty()) {
        content.push_back(json{{"type", "text"}, {"text", shown}});
        try {
            json parsed = json::parse(shown);
            structured = parsed.is_object() ? std::move(parsed) : json{{"result", std::move(parsed)}};
        } catch (const json::exception&) {
            // Plain text (a snapshot, `text`): no structured form.
        }
    }
    if (!ran.notes.empty() && &shown != &ran.notes) content.push_back(json{{"type", "text"}, {"text", ran.notes}});
    if (content.empty()) content.push_back(json{{"type", "text"}, {"text", ""}});
    json result{{"content", std::move(content)}};
    if (!structured.is_null()) result["structuredContent"] = std::move(structured);
    if (ran.status != 0) result["isError"] = true;
    return result;
}

}  // namespace ovrin::cli::mcp

namespace ovrin::cli::mcp {

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += left == 2 ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

json with_screenshot_image(json result) {
    if (result.value("isError", false)) return result;
    auto structured = result.find("structuredContent");
    if (structured == result.end() || !structured->is_object() || !structured->contains("path") ||
        !(*structured)["path"].is_string())
        return result;
    const std::string path = (*structured)["path"].get<std::string>();
    auto png = posix::read_file(path, kMaxImageBytes);
    if (!png || !png->starts_with("\x89PNG\r\n\x1a\n")) {
        result["content"].push_back(json{
            {"type", "text"},
            {"text", fmt::format("the screenshot at {} could not be read back as a PNG of at most {} MiB; pass a "
                                 "smaller max-width or crop to an app or element",
                                 path, kMaxImageBytes >> 20)}});
        result["isError"] = true;
        return result;
    }
    result["content"].push_back(json{{"type", "image"}, {"data", base64(*png)}, {"mimeType", "image/png"}});
    return result;
}

}  // namespace ovrin::cli::mcp
