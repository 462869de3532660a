// The paths every command walks: parsing a selector, reading an application's tree,
// searching it and printing it. Start-up of the whole binary is timed by startup.sh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "fake/fake_system.h"
#include "native/platform.h"
#include "app/selector_dsl.h"

namespace {

void BM_ParseSelector(benchmark::State& state) {
    for (auto _ : state) {
        auto chain = ovrin::parse_selector(R"(app=Calculator role=group >> role=button name~="seven" index=0)");
        benchmark::DoNotOptimize(chain);
    }
}
BENCHMARK(BM_ParseSelector);

// A private copy of the example desktop: the simulated desktop writes changes back.
std::filesystem::path desktop_copy() {
    auto dir = std::filesystem::temp_directory_path() / "ovrin-bench";
    std::filesystem::create_directories(dir);
    auto file = dir / "desktop.json";
    std::filesystem::copy_file(OVRIN_SOURCE_DIR "/examples/desktop.json", file,
                               std::filesystem::copy_options::overwrite_existing);
    return file;
}

void BM_TreeAndJson(benchmark::State& state) {
    ovrin::MacOSPlatform platform(std::make_unique<ovrin::sys::FakeSystem>(desktop_copy()));
    for (auto _ : state) {
        auto root = platform.tree(std::string("Calculator"), std::nullopt);
        if (!root) state.SkipWithError("tree failed");
        auto text = ovrin::to_json(*root).dump(2);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_TreeAndJson);

void BM_FindByName(benchmark::State& state) {
    ovrin::MacOSPlatform platform(std::make_unique<ovrin::sys::FakeSystem>(desktop_copy()));
    ovrin::Selector s;
    s.app = "Calculator";
    s.name = "7";
    for (auto _ : state) {
        auto found = platform.find(s);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindByName);

}  // namespace

BENCHMARK_MAIN();
