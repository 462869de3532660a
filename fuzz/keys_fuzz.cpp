// Key expressions ("cmd+shift+a", "++"): the one grammar, read both ways its callers read
// it, and the native key table after it: a combination or an error, never a crash, and
// never an accepted expression without a key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/keys.h"
#include "native/input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto spacing : {ovrin::KeySpacing::exact, ovrin::KeySpacing::trimmed}) {
        const auto parsed = ovrin::parse_key_expression(text, spacing);
        if (parsed && parsed->key.empty()) std::abort();
    }
    (void)ovrin::input::key_combo(text);
    return 0;
}
