#include "cli/output.h"

#include <cstdlib>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ovrin::cli {

using nlohmann::ordered_json;

// dump_json prints at any depth (no recursion) and writes each number in the shortest
// form that reads back.
std::string Output::encode(const ordered_json& value) const { return dump_json(value, compact ? -1 : 2); }

std::expected<void, PlainFailure> Output::print(const ordered_json& value) const {
    std::string text;
    try {
        text = encode(value);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(PlainFailure{fmt::format("error: failed to serialize output: {}\n", e.what())});
    }
    text += '\n';
    write(text);
    return {};
}

void Output::error(const Error& e) const {
    if (human && !compact) {
        write_error(fmt::format("error: {}\n", e.message()));
        return;
    }
    ordered_json report;
    report["error"] = true;
    report["message"] = e.message();
    report["type"] = std::string(e.code());
    // The report must always get out: bytes that are not UTF-8 (an application name typed
    // on the command line, say) are replaced rather than failing the report itself.
    write_error(dump_json(report, 2, true) + "\n");
}

void Output::write(std::string_view text) const {
    std::ostream& os = out_ ? *out_ : std::cout;
    os << text;
    os.flush();
}

void Output::write_error(std::string_view text) const {
    std::ostream& os = err_ ? *err_ : std::cerr;
    os << text;
    os.flush();
}

ordered_json to_json(const ExpectOutcome& e) {
    ordered_json j;
    j["met"] = e.met;
    if (e.message) j["message"] = *e.message;
    if (e.element) j["element"] = to_json(*e.element);
    return j;
}

ordered_json to_json(const ExpectResult& r) {
    ordered_json j;
    j["success"] = r.success;
    if (r.message) j["message"] = *r.message;
    j["expect"] = to_json(r.expect);
    return j;
}

int finish(const RunOutcome& outcome, const Output& out) {
    if (outcome) return 0;
    if (const auto* e = std::get_if<Error>(&outcome.error())) {
        out.error(*e);
        return e->exit_status();
    }
    if (const auto* plain = std::get_if<PlainFailure>(&outcome.error())) {
        out.write_error(plain->text);
        return 1;
    }
    if (auto printed = out.print(to_json(std::get<ExpectationFailed>(outcome.error()).result)); !printed) {
        out.write_error(printed.error().text);
        return 1;
    }
    return 3;
}

}  // namespace ovrin::cli
