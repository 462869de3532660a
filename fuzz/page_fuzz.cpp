// The page tree's records: whatever JSON a page (or a peer posing as one) returns for
// the tree script becomes elements or nothing, at any depth, never a crash.
#include <cstdint>
#include <string_view>

#include "core/node.h"
#include "web/dom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    web::json record = web::json::parse(text, nullptr, false);
    if (record.is_discarded()) return 0;
    if (auto node = web::json_to_node(record, Point{10, 20})) (void)dump_json(to_json(*node));
    return 0;
}
