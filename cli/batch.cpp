#include "cli/batch.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_input.h"
#include "core/text.h"
#include "cli/args.h"
#include "posix/files.h"

namespace ovrin::cli {

using nlohmann::ordered_json;

namespace {

Error invalid_json(std::string_view why) {
    return Error::platform(fmt::format("invalid batch JSON: {} — expected [[\"cmd\", \"arg\"], ...]", why));
}

std::string describe_type(const nlohmann::json& v) {
    if (v.is_number()) return "a number";
    if (v.is_boolean()) return "a boolean";
    if (v.is_null()) return "null";
    if (v.is_object()) return "an object";
    if (v.is_array()) return "an array";
    return "a string";
}

// check-permissions without the permission is a plain-text note for a person; inside a
// batch it is a failed entry carrying the permission error, like any other failure.
RunOutcome run_checked(Command command, Platform& platform, const Output& out, Seconds timeout,
                       sys::DesktopServices* services) {
    if (std::holds_alternative<CheckPermissionsArgs>(command)) {
        bool granted = TRY(platform.check_permissions());
        if (!granted) return std::unexpected(Failure(Error::permission_denied("Accessibility permissions: NOT granted")));
    }
    return run(std::move(command), platform, out, timeout, services);
}

}  // namespace

ordered_json to_json(const BatchResult& r) {
    ordered_json j;
    j["command"] = r.command;
    j["success"] = r.success;
    if (r.error) j["error"] = *r.error;
    if (r.type) j["type"] = *r.type;
    return j;
}

ordered_json to_json(const std::vector<BatchResult>& results) {
    ordered_json j = ordered_json::array();
    for (const BatchResult& r : results) j.push_back(to_json(r));
    return j;
}

Result<std::string> read_batch_input(int fd) {
    auto read = posix::read_all(fd);
    if (!read) return fail(Error::io(read.error().message()));
    std::string text = std::move(*read);
    if (!valid_utf8(text)) return fail(Error::io("stream did not contain valid UTF-8"));
    return text;
}

Result<std::vector<BatchLine>> parse_batch_input(std::string_view text) {
    auto parsed = parse_bounded_json(text);
    if (!parsed) return fail(invalid_json(parsed.error()));
    const nlohmann::json& doc = *parsed;
    if (!doc.is_array()) return fail(invalid_json("the input is " + describe_type(doc) + ", not an array"));
    std::vector<BatchLine> lines;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const nlohmann::json& line = doc[i];
        if (!line.is_array())
            return fail(invalid_json(fmt::format("command {} is {}, not an array of strings", i + 1, describe_type(line))));
        BatchLine words;
        for (std::size_t k = 0; k < line.size(); ++k) {
            if (!line[k].is_string())
                return fail(invalid_json(
                    fmt::format("argument {} of command {} is {}, not a string", k + 1, i + 1, describe_type(line[k]))));
            words.push_back(line[k].get<std::string>());
        }
        lines.push_back(std::move(words));
    }
    return lines;
}

std::vector<BatchResult> run_batch(const std::vector<BatchLine>& lines, Seconds timeout, bool bail,
                                   const BatchRunner& runner) {
    std::vector<BatchResult> results;
    for (const BatchLine& line : lines) {
        if (line.empty()) continue;
        std::vector<std::string> argv{"ovrin"};
        argv.insert(argv.end(), line.begin(), line.end());
        ParseResult parsed = parse_args(argv);
        if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
            results.push_back({line, false, "parse error: " + exit->message, std::nullopt});
            if (bail) break;
            continue;
        }
        // Only the line's --timeout counts, and only to shorten the wait; its output,
        // logging and web-bridge options give way to the batch's own.
        Cli cli = std::get<Cli>(std::move(parsed));
        Seconds own = std::min(timeout, Seconds(cli.timeout));
        RunOutcome outcome = runner(std::move(cli.command), own);
        if (outcome) {
            results.push_back({line, true, std::nullopt, std::nullopt});
            continue;
        }
        if (const auto* e = std::get_if<Error>(&outcome.error()))
            results.push_back({line, false, e->message(), std::string(e->code())});
        else if (const auto* plain = std::get_if<PlainFailure>(&outcome.error()))
            results.push_back({line, false, plain->text, std::nullopt});
        else
            results.push_back(
                {line, false, std::get<ExpectationFailed>(outcome.error()).result.expect.message, std::nullopt});
        if (bail) break;
    }
    return results;
}

Result<std::vector<BatchResult>> execute_batch(int fd, Platform& platform, const Output& out, Seconds timeout,
                                               bool bail, sys::DesktopServices* services) {
    std::string text = TRY(read_batch_input(fd));
    std::vector<BatchLine> lines = TRY(parse_batch_input(text));
    return run_batch(lines, timeout, bail, [&](Command command, Seconds own) {
        platform.next_command();
        return run_checked(std::move(command), platform, out, own, services);
    });
}

RunOutcome handle_batch(const BatchArgs& args, const Context& ctx) {
    std::vector<BatchResult> results = TRY(
        execute_batch(posix::kStandardInput, ctx.platform, ctx.out, ctx.timeout, args.bail, ctx.services));
    TRY(ctx.out.print(to_json(results)));
    return {};
}

}  // namespace ovrin::cli
