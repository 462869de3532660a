// Reads one application's whole accessibility tree through LinuxSystem, as `tree --app`
// does, several times, and prints the node count and the read times. Each run starts
// from a new LinuxSystem, so nothing is remembered from the run before; connecting to
// the bus is timed apart from the read.
//
//   ovrin_atspi_tree_read PID [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linuxsys/linux_system.h"
#include "native/ax.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PID [RUNS]\n", argv[0]);
        return 2;
    }
    const int pid = std::atoi(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    std::vector<double> reads, connects;
    std::size_t nodes = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        ovrin::linuxsys::LinuxSystem s;
        const auto t1 = Clock::now();
        if (auto why = s.unavailable_reason()) {
            std::fprintf(stderr, "%s\n", why->c_str());
            return 1;
        }
        const ovrin::AccessibilityNode root = ovrin::ax::element_to_node(s, s.application(pid), std::nullopt, 0);
        const auto t2 = Clock::now();
        connects.push_back(ms(t1 - t0));
        reads.push_back(ms(t2 - t1));
        nodes = ovrin::node_count(root);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("{\"reader\": \"ovrin\", \"nodes\": %zu, \"runs\": %d, \"median_ms\": %.1f, \"min_ms\": %.1f, "
                "\"connect_median_ms\": %.1f}\n",
                nodes, runs, median(reads), *std::min_element(reads.begin(), reads.end()), median(connects));
    return nodes > 1 ? 0 : 1;
}
