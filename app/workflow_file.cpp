// Workflow files: reading the YAML document with strict field rules.
#include "app/workflow.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "core/text.h"

namespace ovrin {
namespace {

// yaml-cpp hands every scalar over as text, so the YAML 1.2 core schema is
// applied here: a plain `7` is a number and `true` a boolean, while a quoted '7' is text.
// Fields are strict about their types so that a mistyped file fails before anything runs.

template <class T>
using Parsed = std::expected<T, std::string>;

enum class Kind { Null, Bool, Int, Float, String, Sequence, Mapping };

bool plain(const YAML::Node& n) {
    const std::string& tag = n.Tag();
    return tag != "!" && tag != "tag:yaml.org,2002:str";
}

Kind kind_of(const YAML::Node& n) {
    if (!n.IsDefined() || n.IsNull()) return Kind::Null;
    if (n.IsSequence()) return Kind::Sequence;
    if (n.IsMap()) return Kind::Mapping;
    if (!plain(n)) return Kind::String;
    static const std::regex null_re("~|null|Null|NULL");
    static const std::regex bool_re("true|True|TRUE|false|False|FALSE");
    static const std::regex int_re("[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+");
    static const std::regex float_re(
        "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
    const std::string& s = n.Scalar();
    if (s.empty() || std::regex_match(s, null_re)) return Kind::Null;
    if (std::regex_match(s, bool_re)) return Kind::Bool;
    if (std::regex_match(s, int_re)) return Kind::Int;
    if (std::regex_match(s, float_re)) return Kind::Float;
    return Kind::String;
}

// What was found, for type errors: `integer `7``, `string "abc"`, `map`.
std::string unexpected_text(const YAML::Node& n) {
    switch (kind_of(n)) {
        case Kind::Null: return "unit value";
        case Kind::Bool: return fmt::format("boolean `{}`", n.Scalar());
        case Kind::Int: return fmt::format("integer `{}`", n.Scalar());
        case Kind::Float: return fmt::format("floating point `{}`", n.Scalar());
        case Kind::String: return fmt::format("string {}", quote(n.Scalar()));
        case Kind::Sequence: return "sequence";
        case Kind::Mapping: return "map";
    }
    return "value";
}

// How many documents the text holds, counting to three at most. The reader does not
// consume a stray ',' where a document may start (",a:" is enough): it then yields
// empty documents at that place without end, so loading them all never returns and
// fills the memory. A document starting where the previous one did marks that place.
struct DocumentCount {
    int documents = 0;
    std::optional<YAML::Mark> stuck_at;
};

DocumentCount count_documents(const std::string& text) {
    struct Counter final : YAML::EventHandler {
        DocumentCount count;
        std::optional<YAML::Mark> last;
        void OnDocumentStart(const YAML::Mark& m) override {
            if (last && last->pos == m.pos) count.stuck_at = m;
            last = m;
            ++count.documents;
        }
        void OnDocumentEnd() override {}
        void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
        void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
        void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
        void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
        void OnSequenceEnd() override {}
        void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
        void OnMapEnd() override {}
    } counter;
    std::istringstream in(text);
    YAML::Parser parser(in);
    while (counter.count.documents < 3 && !counter.count.stuck_at && parser.HandleNextDocument(counter)) {
    }
    return counter.count;
}

std::string at(const YAML::Mark& m) {
    if (m.is_null()) return {};
    return fmt::format(" at line {} column {}", m.line + 1, m.column + 1);
}

// "<path>: <reason> at line L column C"; the path is left out at the top of the document.
std::string located(const std::string& path, const std::string& reason, const YAML::Mark& mark) {
    return (path.empty() ? std::string() : path + ": ") + reason + at(mark);
}

std::string invalid_type(const std::string& path, const YAML::Node& n, std::string_view expected) {
    return located(path, fmt::format("invalid type: {}, expected {}", unexpected_text(n), expected), n.Mark());
}

std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

Parsed<std::string> read_text(const YAML::Node& n, const std::string& path) {
    if (kind_of(n) != Kind::String) return std::unexpected(invalid_type(path, n, "a string"));
    return n.Scalar();
}

Parsed<bool> read_bool(const YAML::Node& n, const std::string& path) {
    if (kind_of(n) != Kind::Bool) return std::unexpected(invalid_type(path, n, "a boolean"));
    char c = n.Scalar()[0];
    return c == 't' || c == 'T';
}

// The integer's value, or nullopt when it does not fit 64 bits.
std::optional<long double> integer_value(const std::string& s) {
    std::string_view v = s;
    bool negative = false;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    int base = 10;
    if (v.starts_with("0x")) base = 16, v.remove_prefix(2);
    else if (v.starts_with("0o")) base = 8, v.remove_prefix(2);
    std::uint64_t u = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), u, base);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    long double x = static_cast<long double>(u);
    return negative ? -x : x;
}

Parsed<std::uint32_t> read_u32(const YAML::Node& n, const std::string& path) {
    if (kind_of(n) != Kind::Int) return std::unexpected(invalid_type(path, n, "u32"));
    auto v = integer_value(n.Scalar());
    if (!v || *v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(
            located(path, fmt::format("invalid value: integer `{}`, expected u32", n.Scalar()), n.Mark()));
    return static_cast<std::uint32_t>(*v);
}

// Seconds: an integer or a fraction that a duration can hold. Negative, infinite and
// NaN budgets make no sense for a step, so they are refused with the file, not mid-run.
Parsed<double> read_seconds(const YAML::Node& n, const std::string& path) {
    Kind k = kind_of(n);
    if (k != Kind::Int && k != Kind::Float) return std::unexpected(invalid_type(path, n, "f64"));
    const std::string& s = n.Scalar();
    double seconds;
    if (k == Kind::Int) {
        auto v = integer_value(s);
        seconds = v ? static_cast<double>(*v) : std::strtod(s.c_str(), nullptr);
    } else if (s.ends_with("inf") || s.ends_with("Inf") || s.ends_with("INF")) {
        seconds = s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    } else if (s.starts_with(".") && (s.ends_with("nan") || s.ends_with("NaN") || s.ends_with("NAN"))) {
        seconds = std::numeric_limits<double>::quiet_NaN();
    } else {
        seconds = std::strtod(s.c_str(), nullptr);
    }
    if (!(seconds >= 0) || !(seconds <= max_timeout_seconds()))
        return std::unexpected(located(path,
                                       fmt::format("invalid value: `{}`, expected a number of seconds from 0 to {}",
                                                   s, format_number(max_timeout_seconds())),
                                       n.Mark()));
    return seconds;
}

// Walks a mapping's entries in order, refusing a known key given twice. Unknown keys
// (comments, notes) are skipped, repeated or not.
template <class OnKey>
std::optional<std::string> each_field(const YAML::Node& map, const std::string& path,
                                      std::initializer_list<std::string_view> known, OnKey&& on_key) {
    std::set<std::string, std::less<>> seen;
    // Entries are taken by value: the iterator hands out proxies that die with it.
    for (YAML::const_iterator::value_type entry : map) {
        const YAML::Node key = entry.first;
        const YAML::Node value = entry.second;
        if (!key.IsScalar()) continue;
        const std::string& name = key.Scalar();
        bool is_known = false;
        for (auto k : known) is_known = is_known || k == name;
        if (!is_known) continue;
        if (!seen.insert(name).second)
            return located(path, fmt::format("duplicate field `{}`", name), key.Mark());
        if (auto e = on_key(name, value)) return e;
    }
    return std::nullopt;
}

std::string missing(const std::string& path, std::string_view field, const YAML::Node& map) {
    return located(path, fmt::format("missing field `{}`", field), map.Mark());
}

// Sets an optional field; YAML null leaves it absent.
template <class T, class Reader>
std::optional<std::string> optional_field(std::optional<T>& field, const YAML::Node& value, const std::string& path,
                                          Reader&& reader) {
    if (kind_of(value) == Kind::Null) return std::nullopt;
    auto v = reader(value, path);
    if (!v) return v.error();
    field = std::move(*v);
    return std::nullopt;
}

// The mapping form of "type": selector and text required, submit optional.
std::optional<TypeStep> type_mapping(const YAML::Node& n) {
    if (!n.IsMap()) return std::nullopt;
    TypeStep step;
    std::optional<std::string> selector, text;
    auto e = each_field(n, "", {"selector", "text", "submit"}, [&](const std::string& key, const YAML::Node& v)
                                                                   -> std::optional<std::string> {
        if (key == "submit") {
            auto b = read_bool(v, "");
            if (!b) return b.error();
            step.submit = *b;
            return std::nullopt;
        }
        auto t = read_text(v, "");
        if (!t) return t.error();
        (key == "selector" ? selector : text) = std::move(*t);
        return std::nullopt;
    });
    if (e || !selector || !text) return std::nullopt;
    step.selector = std::move(selector);
    step.text = std::move(*text);
    return step;
}

// Two-form payloads report only that neither form fits, never which detail failed.
Parsed<TypeStep> read_type(const YAML::Node& n, const std::string& path) {
    if (auto m = type_mapping(n)) return std::move(*m);
    if (kind_of(n) == Kind::String) return TypeStep{n.Scalar(), std::nullopt, false};
    return std::unexpected(located(path, "data did not match any variant of untagged enum TypeStep", n.Mark()));
}

std::optional<OpenStep> open_mapping(const YAML::Node& n) {
    if (!n.IsMap()) return std::nullopt;
    OpenStep step;
    std::optional<std::string> app;
    auto e = each_field(n, "", {"app", "wait"}, [&](const std::string& key, const YAML::Node& v)
                                                    -> std::optional<std::string> {
        if (key == "wait") {
            auto b = read_bool(v, "");
            if (!b) return b.error();
            step.wait = *b;
            return std::nullopt;
        }
        auto t = read_text(v, "");
        if (!t) return t.error();
        app = std::move(*t);
        return std::nullopt;
    });
    if (e || !app) return std::nullopt;
    step.app = std::move(*app);
    return step;
}

Parsed<OpenStep> read_open(const YAML::Node& n, const std::string& path) {
    if (auto m = open_mapping(n)) return std::move(*m);
    if (kind_of(n) == Kind::String) return OpenStep{n.Scalar(), false};
    return std::unexpected(located(path, "data did not match any variant of untagged enum OpenStep", n.Mark()));
}

Parsed<ScrollStep> read_scroll(const YAML::Node& n, const std::string& path) {
    if (!n.IsMap()) return std::unexpected(invalid_type(path, n, "struct ScrollStep"));
    ScrollStep step;
    std::optional<std::string> direction;
    auto e = each_field(n, path, {"direction", "amount", "at"}, [&](const std::string& key, const YAML::Node& v)
                                                                    -> std::optional<std::string> {
        std::string p = join(path, key);
        if (key == "direction") {
            auto d = read_text(v, p);
            if (!d) return d.error();
            direction = std::move(*d);
            return std::nullopt;
        }
        if (key == "amount") {
            auto a = read_u32(v, p);
            if (!a) return a.error();
            step.amount = *a;
            return std::nullopt;
        }
        return optional_field(step.at, v, p, read_text);
    });
    if (e) return std::unexpected(*e);
    if (!direction) return std::unexpected(missing(path, "direction", n));
    step.direction = std::move(*direction);
    return step;
}

Parsed<EnsureTextStep> read_ensure_text(const YAML::Node& n, const std::string& path) {
    if (!n.IsMap()) return std::unexpected(invalid_type(path, n, "struct EnsureTextStep"));
    std::optional<std::string> selector, text;
    auto e = each_field(n, path, {"selector", "text"}, [&](const std::string& key, const YAML::Node& v)
                                                           -> std::optional<std::string> {
        auto t = read_text(v, join(path, key));
        if (!t) return t.error();
        (key == "selector" ? selector : text) = std::move(*t);
        return std::nullopt;
    });
    if (e) return std::unexpected(*e);
    // Checked in field order, so a step lacking both names "selector".
    if (!selector) return std::unexpected(missing(path, "selector", n));
    if (!text) return std::unexpected(missing(path, "text", n));
    return EnsureTextStep{std::move(*selector), std::move(*text)};
}

// Where an action stands in StepAction's order of precedence.
template <class A, std::size_t I = 0>
constexpr std::size_t action_index() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, StepAction>, A>)
        return I;
    else
        return action_index<A, I + 1>();
}

// Every action the file gives is read (and must be well formed); the one kept is the
// earliest in StepAction's order of precedence.
template <class A, class Reader>
std::optional<std::string> action_field(StepAction& action, const YAML::Node& value, const std::string& path,
                                        Reader&& reader) {
    std::optional<A> read;
    if (auto e = optional_field(read, value, path, reader)) return e;
    if (read && (action.index() == 0 || action_index<A>() < action.index())) action.emplace<A>(std::move(*read));
    return std::nullopt;
}

template <class A>
auto read_as(const YAML::Node& n, const std::string& path) -> Parsed<A> {
    auto t = read_text(n, path);
    if (!t) return std::unexpected(t.error());
    return A{std::move(*t)};
}

Parsed<Step> read_step(const YAML::Node& n, const std::string& path) {
    if (!n.IsMap()) return std::unexpected(invalid_type(path, n, "struct Step"));
    Step step;
    auto e = each_field(
        n, path, {"click", "type", "key", "scroll", "wait-for", "open", "ensure-text", "app", "timeout"},
        [&](const std::string& key, const YAML::Node& v) -> std::optional<std::string> {
            std::string p = join(path, key);
            StepAction& a = step.action;
            if (key == "click") return action_field<ClickStep>(a, v, p, read_as<ClickStep>);
            if (key == "type") return action_field<TypeStep>(a, v, p, read_type);
            if (key == "key") return action_field<KeyStep>(a, v, p, read_as<KeyStep>);
            if (key == "scroll") return action_field<ScrollStep>(a, v, p, read_scroll);
            if (key == "wait-for") return action_field<WaitForStep>(a, v, p, read_as<WaitForStep>);
            if (key == "open") return action_field<OpenStep>(a, v, p, read_open);
            if (key == "ensure-text") return action_field<EnsureTextStep>(a, v, p, read_ensure_text);
            if (key == "app") return optional_field(step.app, v, p, read_text);
            return optional_field(step.timeout, v, p, read_seconds);
        });
    if (e) return std::unexpected(*e);
    return step;
}

Parsed<Workflow> read_workflow(const YAML::Node& doc) {
    // An empty document is a mapping without keys: it lacks "steps".
    if (kind_of(doc) == Kind::Null) return std::unexpected(std::string("missing field `steps`"));
    if (!doc.IsMap()) return std::unexpected(invalid_type("", doc, "struct Workflow"));
    Workflow wf;
    std::optional<YAML::Node> steps;
    auto e = each_field(doc, "", {"app", "timeout", "steps"}, [&](const std::string& key, const YAML::Node& v)
                                                                  -> std::optional<std::string> {
        if (key == "app") return optional_field(wf.app, v, key, read_text);
        if (key == "timeout") {
            auto t = read_seconds(v, key);
            if (!t) return t.error();
            wf.timeout = *t;
            return std::nullopt;
        }
        if (!v.IsSequence()) return invalid_type(key, v, "a sequence");
        steps = v;
        return std::nullopt;
    });
    if (e) return std::unexpected(*e);
    if (!steps) return std::unexpected(missing("", "steps", doc));
    for (std::size_t i = 0; i < steps->size(); ++i) {
        auto step = read_step((*steps)[i], fmt::format("steps[{}]", i));
        if (!step) return std::unexpected(step.error());
        wf.steps.push_back(std::move(*step));
    }
    return wf;
}

}  // namespace

Result<Workflow> parse_workflow(std::string_view yaml) {
    auto invalid = [](const std::string& reason) { return fail(Error::platform("invalid workflow YAML: " + reason)); };
    // The reader reports through exceptions; they end here.
    try {
        const std::string text(yaml);
        const DocumentCount count = count_documents(text);
        if (count.stuck_at)
            return invalid(fmt::format("unexpected character '{}'", text.substr(count.stuck_at->pos, 1)) +
                           at(*count.stuck_at));
        if (count.documents > 1)
            return invalid("deserializing from YAML containing more than one document is not supported");
        auto wf = count.documents == 0 ? read_workflow(YAML::Node()) : read_workflow(YAML::Load(text));
        if (!wf) return invalid(wf.error());
        return std::move(*wf);
    } catch (const YAML::Exception& e) {
        return invalid(e.msg + at(e.mark));
    }
}

}  // namespace ovrin
