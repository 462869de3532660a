// The workflow reader: any YAML text gives a workflow or an error, never an exception.
#include <cstdint>
#include <string_view>

#include "app/workflow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto workflow = ovrin::parse_workflow(text);
    if (workflow)
        for (const auto& step : workflow->steps) (void)ovrin::describe_step(step);
    return 0;
}
