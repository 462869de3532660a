#include "posix/json_file.h"

#include "core/json_input.h"
#include "posix/files.h"

namespace ovrin::posix {

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    auto value = parse_bounded_json(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::expected<void, std::error_code> write_json_file(const std::filesystem::path& path, const nlohmann::json& value,
                                                     int indent) {
    const std::string text = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    return write_file_replacing(path, text, FileMode::private_to_user);
}

}  // namespace ovrin::posix
