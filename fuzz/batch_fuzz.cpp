// The batch reader: standard input as a JSON array of command lines, or an error.
#include <cstdint>
#include <string_view>

#include "cli/batch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ovrin::cli::parse_batch_input(text);
    return 0;
}
