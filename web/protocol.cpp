#include "web/protocol.h"

namespace ovrin::web {

std::expected<std::string, std::string> serialize_request(const CdpRequest&) { return std::unexpected("not yet"); }

std::expected<WsUrl, std::string> parse_ws_url(std::string_view) { return std::unexpected("not yet"); }

bool is_loopback_host(std::string_view) { return false; }

}  // namespace ovrin::web
