#include "web/connection.h"

namespace ovrin::web {

struct CdpConnection::Impl {
    std::uint16_t port = 0;
};

CdpConnection::CdpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CdpConnection::~CdpConnection() = default;

Result<std::shared_ptr<CdpConnection>> CdpConnection::connect(std::uint16_t) { return fail(Error::platform("not yet")); }
Result<std::string> CdpConnection::discover_ws_url(std::uint16_t) { return fail(Error::platform("not yet")); }
Result<std::shared_ptr<CdpConnection>> CdpConnection::connect_ws(const std::string&, std::uint16_t,
                                                                 std::chrono::milliseconds) {
    return fail(Error::platform("not yet"));
}
Result<json> CdpConnection::send(std::string_view, std::optional<json>) { return fail(Error::platform("not yet")); }
Result<json> CdpConnection::evaluate(std::string_view) { return fail(Error::platform("not yet")); }
std::uint16_t CdpConnection::port() const { return impl_->port; }
void CdpConnection::set_response_timeout(std::chrono::milliseconds) {}

std::filesystem::path cache_path(std::uint16_t) { return {}; }
void save_ws_url_cache(std::uint16_t, std::string_view) {}
std::optional<std::string> load_cached_ws_url(std::uint16_t) { return std::nullopt; }

}  // namespace ovrin::web
