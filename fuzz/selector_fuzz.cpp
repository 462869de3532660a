// The selector language: any text parses to a chain or an error, never a crash; and any
// text quoted as the explorer copies it reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/selector_dsl.h"
#include "core/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // "@eN" reads the refs file under HOME; point it where nothing is.
    ::setenv("HOME", "/nonexistent/ovrin-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ovrin::parse_selector(text);
    (void)ovrin::parse_direction(text);

    // Bytes that are not UTF-8 are printed as U+FFFD, so that is what comes back.
    const std::string quoted = ovrin::quote(text);
    std::size_t pos = 1;
    auto back = ovrin::consume_until_quote(quoted, pos);
    if (!back || *back != ovrin::utf8_lossy(text) || pos != quoted.size()) std::abort();
    return 0;
}
