// The selector language: any text parses to a chain or an error, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/selector_dsl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // "@eN" reads the refs file under HOME; point it where nothing is.
    ::setenv("HOME", "/nonexistent/ovrin-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ovrin::parse_selector(text);
    (void)ovrin::parse_direction(text);
    return 0;
}
