// The commands as tools: each one's name, description, input schema and hints, all
// generated from the one command table, so a new command cannot be forgotten; a tool
// call's arguments turned back into the command line the parser already validates; and
// a command's outcome as a tool result.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/mcp/jsonrpc.h"

namespace ovrin::cli::mcp {

// Commands that are not tools: `batch` reads standard input, which is the protocol's
// (a host calls tools one after another instead); `observe` is a terminal program;
// `completions` writes shell scripts; `mcp` is this server.
bool is_tool(std::string_view command);

// Tools that only read the desktop (tree, find, snapshot, get-value, text, ...).
bool is_read_only(std::string_view command);

// The "tools" array of a tools/list answer.
json tool_list(const CommandShape& commands);

// The command line, program name first, that a tools/call of `name` with `arguments`
// stands for. Every argument is checked against the tool's schema first; what the
// schema cannot say (a value's own grammar) is left to the parser. The error is a
// sentence naming what is wrong.
std::expected<std::vector<std::string>, std::string> tool_command_line(const CommandShape& commands,
                                                                       std::string_view name, const json& arguments);

// What one run of a command left: the exit status `finish` gave, what it wrote on
// standard output, and on standard error (notes and the error report).
struct Ran {
    int status = 0;
    std::string out;
    std::string notes;   // warnings and hints the command wrote on standard error
    std::string report;  // the error report, when it failed with one
};

// The tools/call result: the output as text content, the JSON output also as
// structuredContent (an object; other values under "result"), and for a failure
// isError with the same report the command line prints.
json tool_result(const Ran& ran);

// The most a screenshot sent as an image may hold (its PNG bytes, before base64): a
// 4096-pixel-wide screenshot of a busy screen is a few megabytes.
inline constexpr std::size_t kMaxImageBytes = 16u << 20;

// A successful screenshot's result with the image itself added (an image content item,
// PNG in base64) after the text that names its file. The file is read with a size bound;
// when it cannot be read the result becomes an error saying so.
json with_screenshot_image(json result);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace ovrin::cli::mcp
