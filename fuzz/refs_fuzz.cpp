// The refs file reader: any file contents resolve a reference or give an error.
#include <cstdint>
#include <optional>
#include <string>

#include "app/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<std::string> file(std::string(reinterpret_cast<const char*>(data), size));
    std::string warning;
    for (const char* ref : {"@e1", "@e2", "e10"}) (void)ovrin::resolve_ref_in(ref, file, 1'000'000, &warning);
    return 0;
}
