// Messages read from the WebSocket: any text is a response, an event or an error,
// never a crash.
#include <cstdint>
#include <string_view>

#include "web/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin::web;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto response = parse_record<CdpResponse>(text);
    // A result is handed on as JSON (evaluate's value): it must print back.
    if (response && response->result) (void)response->result->dump(-1, ' ', false, json::error_handler_t::replace);
    return 0;
}
