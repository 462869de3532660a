// How fast one application answers over the accessibility bus with nothing else done:
// the floor under any read of it. The same small request (its root's ChildCount, which
// the application answers from its main loop without building anything) N times, one at
// a time (the round trip), and with as many in flight as the reader keeps (requests per
// second; also with 64, the reader's earlier window). A read that needs R requests
// cannot take less than R divided by that rate.
//
//   ovrin_atspi_bus_rate PID [N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dbus/dbus.h>

#include "linuxsys/atspi_answers.h"
#include "linuxsys/atspi_client.h"
#include "linuxsys/dbus_pipeline.h"

namespace {

using namespace ovrin::linuxsys;

constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

std::string bus_address() {
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return a;
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session) return {};
    auto c = open_bus(session, 5000, "session bus", "");
    if (!c) return {};
    WaitBudget budget(std::chrono::seconds(5));
    auto reply = call_within(*c, budget, "org.a11y.Bus", method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    close_bus(*c);
    if (!reply) return {};
    return read_text_answer(reply->get()).value_or("");
}

Message child_count(const std::string& bus) {
    Message m = method_call(bus, kRoot, "org.freedesktop.DBus.Properties", "Get");
    const char* iface = "org.a11y.atspi.Accessible";
    const char* prop = "ChildCount";
    dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PID [N]\n", argv[0]);
        return 2;
    }
    const long pid = std::atol(argv[1]);
    const int n = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;
    auto conn = open_bus(bus_address(), 5000, "accessibility bus", "start the virtual desktop");
    if (!conn) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    WaitBudget budget(std::chrono::seconds(60));
    auto apps = call_within(*conn, budget, "org.a11y.atspi.Registry",
                            method_call("org.a11y.atspi.Registry", kRoot, "org.a11y.atspi.Accessible", "GetChildren"));
    std::string bus;
    if (apps)
        for (const ObjectRef& app : read_refs_answer(apps->get()).value_or(std::vector<ObjectRef>{})) {
            auto owner = call_within(*conn, budget, kBusDaemon, process_id_request(app.bus));
            if (owner && read_number_answer(owner->get()) == static_cast<double>(pid)) bus = app.bus;
        }
    if (bus.empty()) {
        std::fprintf(stderr, "no application of process %ld on the accessibility bus\n", pid);
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    auto timed = [&](std::size_t window, int count) {
        Pipeline p(*conn, window, budget);
        int answered = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < count; ++i)
            p.submit(child_count(bus), [&](const Outcome& o) { answered += o.is_error() ? 0 : 1; });
        p.run();
        budget.settle(bus);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        return std::pair{s, answered};
    };
    const std::size_t window = ClientOptions{}.in_flight;
    timed(window, 100);  // warm-up
    const auto [one_s, one_ok] = timed(1, n / 10);
    const auto [many_s, many_ok] = timed(window, n);
    const auto [some_s, some_ok] = timed(64, n);
    std::printf(
        "{\"pid\": %ld, \"round_trip_ms\": %.3f, \"in_flight\": %zu, \"requests_per_second\": %.0f, "
        "\"requests_per_second_64_in_flight\": %.0f, \"answered\": %d}\n",
        pid, 1000.0 * one_s / (n / 10), window, many_ok / many_s, some_ok / some_s, one_ok + many_ok + some_ok);
    close_bus(*conn);
    return 0;
}
