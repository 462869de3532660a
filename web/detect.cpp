#include "web/detect.h"

#include "process/process.h"

namespace ovrin::web {

bool is_port_open(std::uint16_t) { return false; }
std::optional<std::uint16_t> find_cdp_port(sys::ToolRunner&, std::string_view) { return std::nullopt; }
bool is_electron_app(sys::ToolRunner&, std::string_view) { return false; }
bool check_electron(sys::ToolRunner&, std::string_view) { return false; }
void clear_electron_cache() {}
std::filesystem::path port_cache_path() { return {}; }
nlohmann::json load_port_cache() { return nlohmann::json::object(); }
void save_port_cache(std::string_view, std::uint16_t) {}
std::optional<std::uint16_t> relaunch_with_cdp(sys::ToolRunner&, std::string_view) { return std::nullopt; }

}  // namespace ovrin::web
