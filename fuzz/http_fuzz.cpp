// The discovery endpoints' answers: any bytes a local port sends back give a body and
// records, or an error, never a crash; a WebSocket URL that parses holds nothing that
// could split a request line.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "web/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin::web;
    auto body = http_response_body(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!body) return 0;
    (void)parse_record<std::vector<TargetInfo>>(*body);
    if (auto version = parse_record<VersionInfo>(*body); version && version->web_socket_debugger_url) {
        if (auto url = parse_ws_url(*version->web_socket_debugger_url)) {
            for (char c : url->host + url->target) {
                if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
            }
        }
    }
    return 0;
}
