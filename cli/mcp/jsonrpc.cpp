#include "cli/mcp/jsonrpc.h"

namespace ovrin::cli::mcp {

LineReader::Status LineReader::next(std::string& line) {
    line.clear();
    bool too_long = false;
    bool any = false;
    for (;;) {
        const auto c = in_.sbumpc();
        if (c == std::streambuf::traits_type::eof()) {
            if (too_long) return Status::TooLong;
            return any ? Status::Line : Status::End;
        }
        any = true;
        if (c == '\n') break;
        if (too_long) continue;
        if (line.size() == max_) {
            too_long = true;
            line.clear();
            line.shrink_to_fit();
            continue;
        }
        line.push_back(static_cast<char>(c));
    }
    if (too_long) return Status::TooLong;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Status::Line;
}

namespace {

// An id a request may carry: a text or an integer (null is no id at all).
bool usable_id(const json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

}  // namespace

Parsed parse_message(std::string_view line) {
    // Values nested deeper than any message needs are dropped while parsing and the
    // message refused: copying or comparing them is recursive, and a line of brackets
    // would end the server on its stack.
    bool too_deep = false;
    auto bound = [&](int depth, json::parse_event_t, json&) {
        if (depth <= static_cast<int>(kMaxDepth)) return true;
        too_deep = true;
        return false;
    };
    json doc;
    try {
        doc = json::parse(line, bound);
    } catch (const json::exception&) {
        return error_response(nullptr, kParseError, "Parse error: not one JSON value");
    }
    if (too_deep) return error_response(nullptr, kInvalidRequest, "Invalid Request: nested too deeply");
    if (doc.is_array()) return error_response(nullptr, kInvalidRequest, "Invalid Request: batches are not accepted");
    if (!doc.is_object()) return error_response(nullptr, kInvalidRequest, "Invalid Request: not an object");

    json id = nullptr;
    const bool has_id = doc.contains("id");
    if (has_id) {
        if (!usable_id(doc["id"])) return error_response(nullptr, kInvalidRequest, "Invalid Request: bad id");
        id = doc["id"];
    }
    auto version = doc.find("jsonrpc");
    if (version == doc.end() || *version != "2.0")
        return error_response(id, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");

    auto method = doc.find("method");
    if (method == doc.end()) {
        // An answer to something we asked: we ask nothing, so there is nothing to do.
        if (has_id && (doc.contains("result") || doc.contains("error"))) return Ignored{};
        return error_response(id, kInvalidRequest, "Invalid Request: no method");
    }
    if (!method->is_string()) return error_response(id, kInvalidRequest, "Invalid Request: method must be a string");

    Message m;
    m.id = id;
    m.method = method->get<std::string>();
    if (auto params = doc.find("params"); params != doc.end()) {
        if (!params->is_object() && !params->is_null())
            return error_response(id, kInvalidParams, "Invalid params: params must be an object");
        m.params = *params;
    }
    return m;
}

json result_response(const json& id, json result) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error_response(const json& id, int code, std::string_view message) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json notification(std::string_view method, json params) {
    return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

std::string encode(const json& message) {
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ovrin::cli::mcp
