// The page tree's records: whatever JSON a page (or a peer posing as one) returns for
// the tree script becomes elements or nothing, at any depth, never a crash; and no id in
// the bridge's page form comes out unless the browser's numbers gave it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "core/node.h"
#include "web/dom.h"

namespace {

void check_ids(const ovrin::AccessibilityNode& root) {
    std::vector<const ovrin::AccessibilityNode*> pending{&root};
    while (!pending.empty()) {
        const ovrin::AccessibilityNode* node = pending.back();
        pending.pop_back();
        if (ovrin::web::has_page_prefix(node->id)) {
            auto element = ovrin::web::page_element_of(*node->id);
            if (!element || (*element != 101 && *element != 103)) std::abort();  // an id nobody issued
        }
        for (const auto& child : node->children) pending.push_back(&child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovrin;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = web::parse_record<web::json>(text);  // depth-bounded, as answers are read
    if (!record) return 0;
    const std::vector<std::optional<web::ElementNumber>> elements = {101, std::nullopt, 103};
    if (auto node = web::json_to_node(*record, Point{10, 20}, elements)) {
        check_ids(*node);
        (void)dump_json(to_json(*node));
    }
    return 0;
}
