// Reads one application's whole accessibility tree through LinuxSystem, as `tree --app`
// does, several times, and prints the node count and the read times. Each run starts
// from a new LinuxSystem, so nothing is remembered from the run before; connecting to
// the bus is timed apart from the read. Several applications (PID,PID,...) are read as
// `tree` reads them all: announced together, so their requests are in flight at once;
// with --one-by-one, one after another.
//
//   ovrin_atspi_tree_read [--one-by-one] PID[,PID...] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "linuxsys/linux_system.h"
#include "native/ax.h"

int main(int argc, char** argv) {
    const bool one_by_one = argc > 1 && std::string_view(argv[1]) == "--one-by-one";
    if (one_by_one) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--one-by-one] PID[,PID...] [RUNS]\n", argv[0]);
        return 2;
    }
    std::vector<int> pids;
    for (const char* p = argv[1]; *p;) {
        pids.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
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
        std::vector<ovrin::sys::Element> apps;
        for (int pid : pids) apps.push_back(s.application(pid));
        if (!one_by_one) s.prefetch(apps);
        nodes = 0;
        for (const ovrin::sys::Element& app : apps)
            nodes += ovrin::node_count(ovrin::ax::element_to_node(s, app, std::nullopt, 0));
        const auto t2 = Clock::now();
        connects.push_back(ms(t1 - t0));
        reads.push_back(ms(t2 - t1));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("{\"reader\": \"ovrin\", \"nodes\": %zu, \"runs\": %d, \"median_ms\": %.1f, \"min_ms\": %.1f, "
                "\"connect_median_ms\": %.1f}\n",
                nodes, runs, median(reads), *std::min_element(reads.begin(), reads.end()), median(connects));
    return nodes > pids.size() ? 0 : 1;
}
