// The simulated desktop reader: any desktop file is read (every application's whole
// tree, a search of it, the window list, the focused element), changed and written back
// (a typed key), and asked for its processes, or reported as unusable; never a crash,
// and never a walk or a write that grows faster than the file.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fake/fake_system.h"
#include "core/selector.h"
#include "native/ax.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/ovrin-fuzz-desktop-" + std::to_string(::getpid()) + ".json";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ovrin::sys::FakeSystem desktop(path);
    if (desktop.load_error()) return 0;
    std::set<std::int64_t> pids;
    for (const auto& w : desktop.window_list())
        if (w.pid && *w.pid > 0 && *w.pid < (1 << 30)) pids.insert(*w.pid);
    ovrin::Selector everything;
    everything.name_contains = "";
    everything.max_depth = 1000;
    for (std::int64_t pid : pids) {
        auto root = desktop.application(static_cast<std::int32_t>(pid));
        (void)ovrin::ax::element_to_node(desktop, root, std::nullopt);
        (void)ovrin::ax::find_all_under(desktop, root, everything);
    }
    (void)ovrin::ax::get_focused_element(desktop);
    ovrin::sys::KeyEvent key;
    key.text = u"x";
    (void)desktop.post_key(key);
    (void)desktop.processes();
    (void)desktop.frontmost();
    // The event log would otherwise grow with every input.
    std::error_code ec;
    std::filesystem::remove(desktop.events_file(), ec);
    return 0;
}
