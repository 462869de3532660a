// Key expressions ("cmd+shift+a", "++"): a combination or an error, never a crash.
#include <cstdint>
#include <string_view>

#include "native/input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ovrin::input::parse_key_expression(text);
    return 0;
}
