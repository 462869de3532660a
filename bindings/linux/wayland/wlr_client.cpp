#include "wlrdesk/wlr_client.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <wayland-client.h>

#include "core/utf8.h"
#include "wlrdesk/wlr_keymap.h"
#include "wlrdesk/wlr_pixels.h"
#include "wlrdesk/wlr_protocols.h"

namespace ovrin::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds on what the compositor may make this side hold.
constexpr std::size_t kMaxText = 4096;        // a title or app id, in bytes
constexpr std::size_t kMaxToplevels = 1024;   // windows tracked at once
constexpr std::size_t kMaxOutputs = 64;
constexpr std::size_t kMaxStates = 64;        // entries of one toplevel state array
constexpr std::int32_t kMaxSide = 1 << 15;    // an output side, in pixels
constexpr auto kReplyTimeout = std::chrono::seconds(5);
// After a keymap upload: time for clients to read the new keymap before keys use it.
constexpr auto kKeymapSettle = std::chrono::milliseconds(60);
// After a new input device on a seat that had none of its kind: the seat gains a pointer
// or keyboard, and each client binds its own only when it reads that news; an event sent
// before then reaches nobody (the first click after start-up was lost that way). A seat
// that already had one (a real keyboard) needs no wait.
constexpr auto kDeviceSettle = std::chrono::milliseconds(150);

std::uint32_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

std::string bounded(const char* s) {
    if (!s) return {};
    const std::string_view v(s, strnlen(s, kMaxText + 4));
    return std::string(utf8_prefix(utf8_lossy(v.substr(0, std::min(v.size(), kMaxText))), kMaxText));
}

// A file descriptor closed on scope exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A shared-memory file of exactly `size` bytes.
Result<int> shm_file(std::size_t size) {
    const int fd = memfd_create("ovrin-wayland", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return fail(Error::platform(fmt::format("cannot create shared memory: {}", std::strerror(errno))));
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return fail(Error::platform(fmt::format("cannot size shared memory: {}", std::strerror(errno))));
    }
    return fd;
}

}  // namespace

struct OutputRec {
    std::uint32_t global = 0;
    wl_output* proxy = nullptr;
    wl_proxy* xdg = nullptr;
    Output info;
    bool logical_known = false;  // xdg-output said the logical rectangle
};

struct ToplevelRec {
    WlrSession::State* state = nullptr;
    wl_proxy* handle = nullptr;
    Toplevel pending;
    Toplevel current;
    bool done_once = false;
};

struct WlrSession::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    std::uint32_t seat_caps = 0;  // WL_SEAT_CAPABILITY_* as last announced
    wl_shm* shm = nullptr;
    wl_proxy* vk_manager = nullptr;
    wl_proxy* vp_manager = nullptr;
    wl_proxy* sc_manager = nullptr;
    wl_proxy* tl_manager = nullptr;
    wl_proxy* xo_manager = nullptr;
    Globals globals;
    std::vector<std::unique_ptr<OutputRec>> outputs;

    wl_proxy* keyboard = nullptr;
    Keymap keymap;
    bool keymap_sent = false;
    std::vector<std::uint32_t> held;  // Linux key codes down now, in pressing order
    std::uint32_t mods = 0;

    wl_proxy* pointer = nullptr;
    std::vector<Button> buttons_down;

    std::vector<std::unique_ptr<ToplevelRec>> toplevels;
    std::uint64_t next_toplevel = 1;
    std::size_t toplevels_refused = 0;

    ~State();

    Result<void> check() const {
        const int err = wl_display_get_error(display);
        if (err == 0) return {};
        const wl_interface* iface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display, &iface, &id);
        if (err == EPROTO && iface)
            return fail(Error::platform(fmt::format("the compositor refused a {} request (protocol error {})",
                                                    iface->name, code)));
        return fail(Error::platform(fmt::format("connection to the compositor lost: {}", std::strerror(err))));
    }

    // Writes out every queued request, waiting while the compositor's socket is full,
    // but not past `deadline`.
    Result<void> flush_by(Clock::time_point deadline, std::string_view what) {
        while (wl_display_flush(display) < 0) {
            if (errno != EAGAIN)
                return fail(Error::platform(fmt::format("connection to the compositor lost: {}", std::strerror(errno))));
            if (Clock::now() > deadline)
                return fail(Error::timeout(std::chrono::duration<double>(kReplyTimeout).count(),
                                           fmt::format("the compositor stopped reading ({})", what)));
            pollfd out{wl_display_get_fd(display), POLLOUT, 0};
            poll(&out, 1, 50);
        }
        return {};
    }

    // Dispatches events until `done()` holds or the timeout passes, never blocking
    // longer than that on a compositor that stops answering.
    template <class Pred>
    Result<void> dispatch_until(Pred done, std::string_view what) {
        const auto deadline = Clock::now() + kReplyTimeout;
        while (!done()) {
            TRY(check());
            if (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) TRY(check());
                continue;
            }
            if (auto flushed = flush_by(deadline, what); !flushed) {
                wl_display_cancel_read(display);
                TRY(check());
                return flushed;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                wl_display_cancel_read(display);
                return fail(Error::timeout(std::chrono::duration<double>(kReplyTimeout).count(),
                                           fmt::format("the compositor did not answer ({})", what)));
            }
            pollfd in{wl_display_get_fd(display), POLLIN, 0};
            const int n = poll(&in, 1, static_cast<int>(left.count()));
            if (n > 0) {
                if (wl_display_read_events(display) < 0) TRY(check());
            } else {
                wl_display_cancel_read(display);
            }
            if (wl_display_dispatch_pending(display) < 0) TRY(check());
        }
        return check();
    }

    // Reads and handles what the compositor has sent, without waiting: a long run of
    // requests (typing) keeps up with the events meanwhile, or the compositor, whose
    // buffer for each client is bounded, would drop this one.
    // With `all`, reads until nothing more is waiting (bounded: a compositor sending
    // without end cannot hold the call), which also finds a connection closed meanwhile.
    Result<void> drain(bool all = false) {
        for (int round = 0; round < (all ? 4096 : 1); ++round) {
            TRY(check());
            if (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) TRY(check());
                continue;
            }
            pollfd in{wl_display_get_fd(display), POLLIN, 0};
            const bool waiting = poll(&in, 1, 0) > 0;
            if (waiting) {
                if (wl_display_read_events(display) < 0) TRY(check());
            } else {
                wl_display_cancel_read(display);
            }
            if (wl_display_dispatch_pending(display) < 0) TRY(check());
            if (!waiting) break;
        }
        return check();
    }

    // A round trip: everything sent so far has been handled by the compositor and its
    // answers dispatched here.
    Result<void> sync(std::string_view what) {
        TRY(check());
        bool done = false;
        wl_callback* cb = wl_display_sync(display);
        static const wl_callback_listener listener = {
            [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(cb, &listener, &done);
        auto r = dispatch_until([&] { return done; }, what);
        wl_callback_destroy(cb);
        return r;
    }

    Result<void> flush() {
        TRY(check());
        return flush_by(Clock::now() + kReplyTimeout, "requests");
    }
};

namespace {

// --- Registry and outputs ----------------------------------------------------------------

void output_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                     std::int32_t, const char*, const char*, std::int32_t) {
    auto* o = static_cast<OutputRec*>(data);
    if (!o->logical_known) {
        o->info.x = x;
        o->info.y = y;
    }
}
void output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
    auto* o = static_cast<OutputRec*>(data);
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    o->info.pixel_width = std::clamp(w, 0, kMaxSide);
    o->info.pixel_height = std::clamp(h, 0, kMaxSide);
    if (!o->logical_known) {
        o->info.width = o->info.pixel_width / std::max(o->info.scale, 1);
        o->info.height = o->info.pixel_height / std::max(o->info.scale, 1);
    }
}
void output_done(void*, wl_output*) {}
void output_scale(void* data, wl_output*, std::int32_t scale) {
    auto* o = static_cast<OutputRec*>(data);
    o->info.scale = std::clamp(scale, 1, 16);
    if (!o->logical_known) {
        o->info.width = o->info.pixel_width / o->info.scale;
        o->info.height = o->info.pixel_height / o->info.scale;
    }
}
void output_name(void* data, wl_output*, const char* name) {
    auto* o = static_cast<OutputRec*>(data);
    if (o->info.name.empty()) o->info.name = bounded(name);
}
void output_description(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {output_geometry, output_mode,  output_done,
                                            output_scale,    output_name, output_description};

void xdg_position(void* data, wl_proxy*, std::int32_t x, std::int32_t y) {
    auto* o = static_cast<OutputRec*>(data);
    o->logical_known = true;
    o->info.x = std::clamp(x, -kMaxSide * 4, kMaxSide * 4);
    o->info.y = std::clamp(y, -kMaxSide * 4, kMaxSide * 4);
}
void xdg_size(void* data, wl_proxy*, std::int32_t w, std::int32_t h) {
    auto* o = static_cast<OutputRec*>(data);
    o->logical_known = true;
    o->info.width = std::clamp(w, 0, kMaxSide);
    o->info.height = std::clamp(h, 0, kMaxSide);
}
void xdg_done(void*, wl_proxy*) {}
void xdg_name(void* data, wl_proxy*, const char* name) { static_cast<OutputRec*>(data)->info.name = bounded(name); }
void xdg_description(void*, wl_proxy*, const char*) {}
const proto::XdgOutputListener kXdgListener = {xdg_position, xdg_size, xdg_done, xdg_name, xdg_description};

void seat_capabilities(void* data, wl_seat*, std::uint32_t caps) {
    static_cast<WlrSession::State*>(data)->seat_caps = caps;
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seat_capabilities, seat_name};

void shm_format(void*, wl_shm*, std::uint32_t) {}
const wl_shm_listener kShmListener = {shm_format};

void watch_xdg(WlrSession::State& s, OutputRec& o) {
    if (!s.xo_manager || o.xdg) return;
    o.xdg = wl_proxy_marshal_flags(s.xo_manager, proto::xo_manager::get_xdg_output, &proto::xdg_output,
                                   wl_proxy_get_version(s.xo_manager), 0, nullptr, o.proxy);
    wl_proxy_add_listener(o.xdg, reinterpret_cast<void (**)(void)>(const_cast<proto::XdgOutputListener*>(&kXdgListener)), &o);
}

void release_output(OutputRec& o) {
    if (o.xdg)
        wl_proxy_marshal_flags(o.xdg, proto::xo::destroy, nullptr, wl_proxy_get_version(o.xdg), WL_MARSHAL_FLAG_DESTROY);
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(o.proxy)) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(o.proxy);
    else
        wl_output_destroy(o.proxy);
}

// --- Toplevels ---------------------------------------------------------------------------

void destroy_handle(ToplevelRec& t) {
    if (!t.handle) return;
    wl_proxy_marshal_flags(t.handle, proto::tl_handle::destroy, nullptr, wl_proxy_get_version(t.handle),
                           WL_MARSHAL_FLAG_DESTROY);
    t.handle = nullptr;
}

void tl_title(void* data, wl_proxy*, const char* s) { static_cast<ToplevelRec*>(data)->pending.title = bounded(s); }
void tl_app_id(void* data, wl_proxy*, const char* s) { static_cast<ToplevelRec*>(data)->pending.app_id = bounded(s); }
void tl_output(void*, wl_proxy*, wl_proxy*) {}
void tl_state(void* data, wl_proxy*, wl_array* states) {
    auto& p = static_cast<ToplevelRec*>(data)->pending;
    p.activated = p.maximized = p.minimized = p.fullscreen = false;
    if (!states || !states->data) return;
    const std::size_t n = std::min(states->size / sizeof(std::uint32_t), kMaxStates);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t v;
        std::memcpy(&v, static_cast<const char*>(states->data) + i * sizeof v, sizeof v);
        switch (v) {
            case proto::tl_handle::state_activated: p.activated = true; break;
            case proto::tl_handle::state_maximized: p.maximized = true; break;
            case proto::tl_handle::state_minimized: p.minimized = true; break;
            case proto::tl_handle::state_fullscreen: p.fullscreen = true; break;
            default: break;
        }
    }
}
void tl_done(void* data, wl_proxy*) {
    auto* t = static_cast<ToplevelRec*>(data);
    t->current = t->pending;
    t->done_once = true;
}
void tl_closed(void* data, wl_proxy*) {
    auto* t = static_cast<ToplevelRec*>(data);
    destroy_handle(*t);
    auto& list = t->state->toplevels;
    std::erase_if(list, [t](const auto& p) { return p.get() == t; });  // frees t: nothing after
}
void tl_parent(void*, wl_proxy*, wl_proxy*) {}
const proto::ToplevelHandleListener kHandleListener = {tl_title, tl_app_id, tl_output, tl_output,
                                                       tl_state, tl_done,   tl_closed, tl_parent};

void tlm_toplevel(void* data, wl_proxy*, wl_proxy* handle) {
    auto* s = static_cast<WlrSession::State*>(data);
    if (!handle) return;
    if (s->toplevels.size() >= kMaxToplevels) {
        // Past the bound: let this window go rather than grow without end.
        ++s->toplevels_refused;
        wl_proxy_marshal_flags(handle, proto::tl_handle::destroy, nullptr, wl_proxy_get_version(handle),
                               WL_MARSHAL_FLAG_DESTROY);
        return;
    }
    auto rec = std::make_unique<ToplevelRec>();
    rec->state = s;
    rec->handle = handle;
    rec->pending.id = rec->current.id = s->next_toplevel++;
    wl_proxy_add_listener(handle, reinterpret_cast<void (**)(void)>(const_cast<proto::ToplevelHandleListener*>(&kHandleListener)),
                          rec.get());
    s->toplevels.push_back(std::move(rec));
}
void tlm_finished(void* data, wl_proxy* manager) {
    auto* s = static_cast<WlrSession::State*>(data);
    if (s->tl_manager == manager) {
        wl_proxy_destroy(manager);
        s->tl_manager = nullptr;
    }
}
const proto::ToplevelManagerListener kToplevelManagerListener = {tlm_toplevel, tlm_finished};

template <class T>
T* bind(wl_registry* r, std::uint32_t name, const wl_interface* iface, std::uint32_t offered, std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(r, name, iface, std::min(offered, wanted)));
}

void registry_global(void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t version) {
    auto* s = static_cast<WlrSession::State*>(data);
    const std::string_view i = iface ? iface : "";
    if (version == 0) return;
    if (i == wl_seat_interface.name && !s->seat) {
        s->seat = bind<wl_seat>(r, name, &wl_seat_interface, version, 1);
        wl_seat_add_listener(s->seat, &kSeatListener, s);
        s->globals.seat = std::min(version, 1u);
    } else if (i == wl_shm_interface.name && !s->shm) {
        s->shm = bind<wl_shm>(r, name, &wl_shm_interface, version, 1);
        wl_shm_add_listener(s->shm, &kShmListener, s);
        s->globals.shm = 1;
    } else if (i == wl_output_interface.name && s->outputs.size() < kMaxOutputs) {
        auto o = std::make_unique<OutputRec>();
        o->global = name;
        o->proxy = bind<wl_output>(r, name, &wl_output_interface, version, 4);
        wl_output_add_listener(o->proxy, &kOutputListener, o.get());
        watch_xdg(*s, *o);
        s->outputs.push_back(std::move(o));
        s->globals.output = static_cast<std::uint32_t>(s->outputs.size());
    } else if (i == proto::xdg_output_manager.name && !s->xo_manager) {
        s->xo_manager = bind<wl_proxy>(r, name, &proto::xdg_output_manager, version, 3);
        s->globals.xdg_output = std::min(version, 3u);
        for (auto& o : s->outputs) watch_xdg(*s, *o);
    } else if (i == proto::virtual_keyboard_manager.name && !s->vk_manager) {
        s->vk_manager = bind<wl_proxy>(r, name, &proto::virtual_keyboard_manager, version, 1);
        s->globals.virtual_keyboard = 1;
    } else if (i == proto::virtual_pointer_manager.name && !s->vp_manager) {
        s->vp_manager = bind<wl_proxy>(r, name, &proto::virtual_pointer_manager, version, 2);
        s->globals.virtual_pointer = std::min(version, 2u);
    } else if (i == proto::screencopy_manager.name && !s->sc_manager) {
        s->sc_manager = bind<wl_proxy>(r, name, &proto::screencopy_manager, version, 3);
        s->globals.screencopy = std::min(version, 3u);
    } else if (i == proto::toplevel_manager.name && !s->tl_manager) {
        s->tl_manager = bind<wl_proxy>(r, name, &proto::toplevel_manager, version, 3);
        wl_proxy_add_listener(s->tl_manager,
                              reinterpret_cast<void (**)(void)>(const_cast<proto::ToplevelManagerListener*>(&kToplevelManagerListener)),
                              s);
        s->globals.foreign_toplevel = std::min(version, 3u);
    }
}

void registry_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* s = static_cast<WlrSession::State*>(data);
    std::erase_if(s->outputs, [name](const auto& o) {
        if (o->global != name) return false;
        release_output(*o);
        return true;
    });
    s->globals.output = static_cast<std::uint32_t>(s->outputs.size());
}
const wl_registry_listener kRegistryListener = {registry_global, registry_remove};

// --- Screencopy --------------------------------------------------------------------------

struct Capture {
    bool have_shm = false;
    bool buffer_done = false;
    bool ready = false;
    bool failed = false;
    ShmOffer offer;
    std::uint32_t flags = 0;
    std::string refused;  // why the offered buffer was not taken
};

void sc_buffer(void* data, wl_proxy*, std::uint32_t format, std::uint32_t w, std::uint32_t h, std::uint32_t stride) {
    auto* c = static_cast<Capture*>(data);
    if (c->have_shm) return;  // the first usable offer wins
    const ShmOffer offer{format, w, h, stride};
    if (const auto ok = check_offer(offer); !ok) {
        c->refused = ok.error().message();
        return;
    }
    c->have_shm = true;
    c->offer = offer;
}
void sc_flags(void* data, wl_proxy*, std::uint32_t flags) { static_cast<Capture*>(data)->flags = flags; }
void sc_ready(void* data, wl_proxy*, std::uint32_t, std::uint32_t, std::uint32_t) { static_cast<Capture*>(data)->ready = true; }
void sc_failed(void* data, wl_proxy*) { static_cast<Capture*>(data)->failed = true; }
void sc_damage(void*, wl_proxy*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void sc_dmabuf(void*, wl_proxy*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void sc_buffer_done(void* data, wl_proxy*) { static_cast<Capture*>(data)->buffer_done = true; }
const proto::ScreencopyFrameListener kFrameListener = {sc_buffer, sc_flags,  sc_ready,      sc_failed,
                                                       sc_damage, sc_dmabuf, sc_buffer_done};

// Pixels of one output's region (output-local logical coordinates), as the compositor
// renders them.
Result<posix::RgbPixels> capture(WlrSession::State& s, OutputRec& o, const Rect& local) {
    Capture c;
    const auto version = wl_proxy_get_version(s.sc_manager);
    wl_proxy* frame = wl_proxy_marshal_flags(s.sc_manager, proto::sc_manager::capture_output_region,
                                             &proto::screencopy_frame, version, 0, nullptr, 0, o.proxy, local.x,
                                             local.y, local.width, local.height);
    struct FrameGuard {
        wl_proxy* f;
        ~FrameGuard() {
            wl_proxy_marshal_flags(f, proto::sc_frame::destroy, nullptr, wl_proxy_get_version(f), WL_MARSHAL_FLAG_DESTROY);
        }
    } guard{frame};
    wl_proxy_add_listener(frame, reinterpret_cast<void (**)(void)>(const_cast<proto::ScreencopyFrameListener*>(&kFrameListener)), &c);
    // From version 3 every buffer offer comes before buffer_done; before, the one shm
    // offer is all there is.
    TRY(s.dispatch_until([&] { return c.failed || (version >= 3 ? c.buffer_done : c.have_shm); }, "screencopy offer"));
    if (c.failed) return fail(Error::platform("the compositor refused to capture the output"));
    if (!c.have_shm)
        return fail(Error::platform(c.refused.empty() ? "the compositor offered no shared-memory buffer for the capture"
                                                      : "the compositor's capture buffer was refused: " + c.refused));

    const std::size_t size = c.offer.size();
    Fd fd{TRY(shm_file(size))};
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    if (map == MAP_FAILED) return fail(Error::platform(fmt::format("cannot map shared memory: {}", std::strerror(errno))));
    struct Unmap {
        void* p;
        std::size_t n;
        ~Unmap() { munmap(p, n); }
    } unmap{map, size};
    wl_shm_pool* pool = wl_shm_create_pool(s.shm, fd.fd, static_cast<std::int32_t>(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(c.offer.width),
                                                  static_cast<std::int32_t>(c.offer.height),
                                                  static_cast<std::int32_t>(c.offer.stride), c.offer.format);
    wl_shm_pool_destroy(pool);
    wl_proxy_marshal_flags(frame, proto::sc_frame::copy, nullptr, version, 0, buffer);
    auto waited = s.dispatch_until([&] { return c.ready || c.failed; }, "screencopy");
    wl_buffer_destroy(buffer);
    TRY(std::move(waited));
    if (c.failed) return fail(Error::platform("the compositor failed to copy the output"));

    return to_rgb(c.offer, std::span(static_cast<const std::uint8_t*>(map), size),
                  c.flags & proto::sc_frame::flag_y_invert);
}

Rect intersect(const Rect& a, const Rect& b) {
    const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x), y0 = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1 - x0),
            static_cast<std::int32_t>(y1 - y0)};
}

Rect rect_of(const Output& o) { return {o.x, o.y, o.width, o.height}; }

}  // namespace

WlrSession::State::~State() {
    if (!display) return;
    if (keyboard && wl_display_get_error(display) == 0) {
        // Never leave a key or modifier down in the compositor after this session.
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            wl_proxy_marshal_flags(keyboard, proto::vk::key, nullptr, 1, 0, now_ms(), *it, 0u);
        if (mods) wl_proxy_marshal_flags(keyboard, proto::vk::modifiers, nullptr, 1, 0, 0u, 0u, 0u, 0u);
    }
    if (pointer && wl_display_get_error(display) == 0 && !buttons_down.empty()) {
        for (const auto b : buttons_down)
            wl_proxy_marshal_flags(pointer, proto::vp::button, nullptr, wl_proxy_get_version(pointer), 0, now_ms(),
                                   static_cast<std::uint32_t>(b), 0u);
        wl_proxy_marshal_flags(pointer, proto::vp::frame, nullptr, wl_proxy_get_version(pointer), 0);
    }
    if (keyboard) wl_proxy_marshal_flags(keyboard, proto::vk::destroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    if (pointer)
        wl_proxy_marshal_flags(pointer, proto::vp::destroy, nullptr, wl_proxy_get_version(pointer), WL_MARSHAL_FLAG_DESTROY);
    for (auto& t : toplevels) destroy_handle(*t);
    toplevels.clear();
    if (tl_manager) wl_proxy_destroy(tl_manager);  // stop would need the finished answer
    if (sc_manager)
        wl_proxy_marshal_flags(sc_manager, proto::sc_manager::destroy, nullptr, wl_proxy_get_version(sc_manager),
                               WL_MARSHAL_FLAG_DESTROY);
    if (vp_manager)
        wl_proxy_marshal_flags(vp_manager, proto::vp_manager::destroy, nullptr, wl_proxy_get_version(vp_manager),
                               WL_MARSHAL_FLAG_DESTROY);
    if (vk_manager) wl_proxy_destroy(vk_manager);  // the protocol has no destructor request
    for (auto& o : outputs) release_output(*o);
    if (xo_manager)
        wl_proxy_marshal_flags(xo_manager, proto::xo_manager::destroy, nullptr, wl_proxy_get_version(xo_manager),
                               WL_MARSHAL_FLAG_DESTROY);
    if (shm) wl_shm_destroy(shm);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_display_disconnect(display);
}

WlrSession::WlrSession(std::string display, std::unique_ptr<State> state)
    : display_(std::move(display)), state_(std::move(state)) {}
WlrSession::~WlrSession() = default;

namespace {

// A connection and its globals; windows are numbered from `first_window` on.
Result<std::unique_ptr<WlrSession::State>> open_state(const std::string& name, std::uint64_t first_window) {
    auto s = std::make_unique<WlrSession::State>();
    s->next_toplevel = first_window;
    errno = 0;
    s->display = wl_display_connect(name.c_str());
    if (!s->display)
        return fail(Error::platform(fmt::format("cannot connect to the Wayland compositor at {}: {}", name,
                                                errno ? std::strerror(errno) : "no such socket")));
    s->registry = wl_display_get_registry(s->display);
    wl_registry_add_listener(s->registry, &kRegistryListener, s.get());
    TRY(s->sync("global list"));
    // A second trip for what binding announced: output modes, names, windows.
    TRY(s->sync("outputs and windows"));
    return s;
}

}  // namespace

Result<std::unique_ptr<WlrSession>> WlrSession::connect(std::string_view display) {
    // The name is fixed now, so a lost connection is made again to the same compositor.
    const char* env = std::getenv("WAYLAND_DISPLAY");
    std::string name = !display.empty() ? std::string(display) : env && *env ? env : "wayland-0";
    auto s = TRY(open_state(name, 1));
    return std::unique_ptr<WlrSession>(new WlrSession(std::move(name), std::move(s)));
}

Result<WlrSession::State*> WlrSession::live() {
    // Whatever waited since the last call is read first: a connection the compositor
    // closed shows only then.
    (void)state_->drain(true);
    const int err = wl_display_get_error(state_->display);
    if (err == 0) return state_.get();
    if (err == EPROTO) return fail(state_->check().error());
    state_ = TRY(open_state(display_, state_->next_toplevel));
    return state_.get();
}

template <class F>
auto WlrSession::read_again_if_lost(F read) -> decltype(read()) {
    auto r = read();
    const int err = wl_display_get_error(state_->display);
    if (r || err == 0 || err == EPROTO) return r;
    return read();  // which connects again first
}

const Globals& WlrSession::globals() const { return state_->globals; }

Result<std::vector<Output>> WlrSession::outputs() {
    return read_again_if_lost([&]() -> Result<std::vector<Output>> {
        auto& s = *TRY(live());
        TRY(s.sync("outputs"));
        std::vector<Output> out;
        for (const auto& o : s.outputs)
            if (o->info.width > 0 && o->info.height > 0) out.push_back(o->info);
        return out;
    });
}

Result<Rect> WlrSession::layout() {
    const auto outs = TRY(outputs());
    if (outs.empty()) return fail(Error::platform("the compositor has no output"));
    std::int64_t x0 = outs[0].x, y0 = outs[0].y, x1 = x0 + outs[0].width, y1 = y0 + outs[0].height;
    for (const auto& o : outs) {
        x0 = std::min<std::int64_t>(x0, o.x);
        y0 = std::min<std::int64_t>(y0, o.y);
        x1 = std::max<std::int64_t>(x1, std::int64_t{o.x} + o.width);
        y1 = std::max<std::int64_t>(y1, std::int64_t{o.y} + o.height);
    }
    return Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1 - x0),
                static_cast<std::int32_t>(y1 - y0)};
}

// --- Pointer -----------------------------------------------------------------------------

namespace {

Result<wl_proxy*> pointer_of(WlrSession::State& s) {
    if (s.pointer) return s.pointer;
    if (!s.vp_manager)
        return fail(Error::unsupported(
            "the compositor offers no virtual pointer (zwlr_virtual_pointer_manager_v1); a wlroots compositor such as sway has it"));
    s.pointer = wl_proxy_marshal_flags(s.vp_manager, proto::vp_manager::create_virtual_pointer, &proto::virtual_pointer,
                                       wl_proxy_get_version(s.vp_manager), 0, s.seat, nullptr);
    const bool had_pointer = s.seat_caps & WL_SEAT_CAPABILITY_POINTER;
    TRY(s.sync("virtual pointer"));
    if (!had_pointer) std::this_thread::sleep_for(kDeviceSettle);
    return s.pointer;
}

}  // namespace

Result<void> WlrSession::pointer_move(double x, double y) {
    auto& s = *TRY(live());
    wl_proxy* p = TRY(pointer_of(s));
    const auto outs = TRY(outputs());
    const bool on_output = std::ranges::any_of(outs, [&](const Output& o) {
        return x >= o.x && y >= o.y && x < double(o.x) + o.width && y < double(o.y) + o.height;
    });
    if (!on_output)
        return fail(Error::platform(fmt::format("point ({}, {}) is on no output of the compositor", x, y)));
    const Rect box = TRY(layout());
    // Absolute motion is a fraction of an extent; a finer extent than the layout's
    // keeps fractional points.
    constexpr std::uint32_t kSub = 64;
    const auto fx = static_cast<std::uint32_t>((x - box.x) * kSub + 0.5);
    const auto fy = static_cast<std::uint32_t>((y - box.y) * kSub + 0.5);
    wl_proxy_marshal_flags(p, proto::vp::motion_absolute, nullptr, wl_proxy_get_version(p), 0, now_ms(), fx, fy,
                           static_cast<std::uint32_t>(box.width) * kSub, static_cast<std::uint32_t>(box.height) * kSub);
    wl_proxy_marshal_flags(p, proto::vp::frame, nullptr, wl_proxy_get_version(p), 0);
    return s.sync("pointer motion");
}

Result<void> WlrSession::pointer_button(Button button, bool down) {
    auto& s = *TRY(live());
    wl_proxy* p = TRY(pointer_of(s));
    wl_proxy_marshal_flags(p, proto::vp::button, nullptr, wl_proxy_get_version(p), 0, now_ms(),
                           static_cast<std::uint32_t>(button), down ? 1u : 0u);
    wl_proxy_marshal_flags(p, proto::vp::frame, nullptr, wl_proxy_get_version(p), 0);
    std::erase(s.buttons_down, button);
    if (down) s.buttons_down.push_back(button);
    return s.sync("pointer button");
}

Result<void> WlrSession::scroll(std::int32_t vertical_steps, std::int32_t horizontal_steps) {
    auto& s = *TRY(live());
    wl_proxy* p = TRY(pointer_of(s));
    constexpr std::int32_t kMaxSteps = 10000;
    if (std::abs(vertical_steps) > kMaxSteps || std::abs(horizontal_steps) > kMaxSteps)
        return fail(Error::platform(fmt::format("at most {} scroll steps at once", kMaxSteps)));
    const auto v = wl_proxy_get_version(p);
    // One wheel step at a time, each its own frame: toolkits count notches per frame.
    auto step = [&](std::uint32_t axis, std::int32_t dir) -> Result<void> {
        wl_proxy_marshal_flags(p, proto::vp::axis_source, nullptr, v, 0, WL_POINTER_AXIS_SOURCE_WHEEL);
        wl_proxy_marshal_flags(p, proto::vp::axis_discrete, nullptr, v, 0, now_ms(), axis,
                               wl_fixed_from_double(15.0 * dir), dir);
        wl_proxy_marshal_flags(p, proto::vp::frame, nullptr, v, 0);
        TRY(s.flush());
        TRY(s.drain());
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        return {};
    };
    for (std::int32_t i = 0; i < std::abs(vertical_steps); ++i)
        TRY(step(WL_POINTER_AXIS_VERTICAL_SCROLL, vertical_steps > 0 ? 1 : -1));
    for (std::int32_t i = 0; i < std::abs(horizontal_steps); ++i)
        TRY(step(WL_POINTER_AXIS_HORIZONTAL_SCROLL, horizontal_steps > 0 ? 1 : -1));
    return s.sync("scroll");
}

// --- Keyboard ----------------------------------------------------------------------------

namespace {

Result<void> send_keymap(WlrSession::State& s) {
    const std::string text = s.keymap.text();
    Fd fd{TRY(shm_file(text.size()))};
    if (pwrite(fd.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return fail(Error::platform(fmt::format("cannot write the keymap: {}", std::strerror(errno))));
    wl_proxy_marshal_flags(s.keyboard, proto::vk::keymap, nullptr, 1, 0, proto::vk::keymap_format_xkb_v1, fd.fd,
                           static_cast<std::uint32_t>(text.size()));
    TRY(s.sync("keymap"));
    if (s.keymap_sent) std::this_thread::sleep_for(kKeymapSettle);
    s.keymap_sent = true;
    return {};
}

Result<wl_proxy*> keyboard_of(WlrSession::State& s) {
    if (s.keyboard) return s.keyboard;
    if (!s.vk_manager)
        return fail(Error::unsupported(
            "the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1); a wlroots compositor such as sway has it"));
    if (!s.seat) return fail(Error::unsupported("the compositor has no seat to type on"));
    s.keyboard = wl_proxy_marshal_flags(s.vk_manager, proto::vk_manager::create_virtual_keyboard,
                                        &proto::virtual_keyboard, 1, 0, s.seat, nullptr);
    const bool had_keyboard = s.seat_caps & WL_SEAT_CAPABILITY_KEYBOARD;
    TRY(send_keymap(s));
    if (!had_keyboard) std::this_thread::sleep_for(kDeviceSettle);
    return s.keyboard;
}

Result<void> send_key(WlrSession::State& s, unsigned long keysym, bool down) {
    const auto code = s.keymap.code_of(keysym);
    if (!code) return fail(Error::platform(fmt::format("keysym 0x{:x} is not in the session's keymap", keysym)));
    // A second press without a release, or a release of a key not down, would confuse
    // the toolkits' key tracking: both are no-ops.
    if (down == (std::ranges::find(s.held, *code) != s.held.end())) return {};
    wl_proxy_marshal_flags(s.keyboard, proto::vk::key, nullptr, 1, 0, now_ms(), *code, down ? 1u : 0u);
    if (down)
        s.held.push_back(*code);
    else
        std::erase(s.held, *code);
    if (Keymap::modifier_bit(keysym)) {
        // The compositor takes the modifier state from this request, not from the keys.
        s.mods = s.keymap.modifiers_held(s.held);
        wl_proxy_marshal_flags(s.keyboard, proto::vk::modifiers, nullptr, 1, 0, s.mods, 0u, 0u, 0u);
    }
    return {};
}

}  // namespace

Result<void> WlrSession::key(Keysym key, bool down) {
    auto& s = *TRY(live());
    TRY(keyboard_of(s));
    if (!s.keymap.code_of(key)) {
        const unsigned long one[] = {key};
        if (!s.keymap.add(one)) return fail(Error::platform("the session's keymap is full"));
        TRY(send_keymap(s));
    }
    TRY(send_key(s, key, down));
    return s.sync("key");
}

Result<void> WlrSession::press_key(Keysym key, std::span<const Keysym> modifiers) {
    auto& s = *TRY(live());
    TRY(keyboard_of(s));
    std::vector<unsigned long> all(modifiers.begin(), modifiers.end());
    all.push_back(key);
    if (s.keymap.missing(all) > 0) {
        if (!s.keymap.add(all)) return fail(Error::platform("the session's keymap is full"));
        TRY(send_keymap(s));
    }
    const TypePacing pace;
    for (const auto m : modifiers) {
        TRY(send_key(s, m, true));
        TRY(s.flush());
        std::this_thread::sleep_for(pace.after_release);
    }
    TRY(send_key(s, key, true));
    TRY(s.flush());
    std::this_thread::sleep_for(pace.after_press);
    TRY(send_key(s, key, false));
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        TRY(s.flush());
        std::this_thread::sleep_for(pace.after_release);
        TRY(send_key(s, *it, false));
    }
    return s.sync("key press");
}

Result<void> WlrSession::type_text(std::string_view utf8, TypePacing pacing) {
    auto& s = *TRY(live());
    TRY(keyboard_of(s));
    std::vector<unsigned long> syms;
    for (const char32_t c : decode_utf8(utf8)) syms.push_back(x11::keysym_of_char(c));
    std::size_t at = 0;
    while (at < syms.size()) {
        // The longest run from `at` whose keys fit the keymap with one upload at most.
        std::size_t end = at;
        if (s.keymap.missing(std::span(syms).subspan(at)) == 0) {
            end = syms.size();
        } else {
            if (!s.keymap.add(std::span(syms).subspan(at))) {
                // Too many distinct characters for one keymap: start over from the base
                // keys and take as much of the text as fits.
                s.keymap = Keymap();
                end = at;
                while (end < syms.size() && s.keymap.add(std::span(syms).subspan(end, 1))) ++end;
            } else {
                end = syms.size();
            }
            TRY(send_keymap(s));
        }
        for (; at < end; ++at) {
            TRY(send_key(s, syms[at], true));
            TRY(s.flush());
            std::this_thread::sleep_for(pacing.after_press);
            TRY(send_key(s, syms[at], false));
            TRY(s.flush());
            TRY(s.drain());
            std::this_thread::sleep_for(pacing.after_release);
        }
    }
    // Sent, not waited for: callers type a character at a time, and waiting for the
    // compositor after each one (which is drawing what the last one changed) cost more
    // than the pacing. The keys stay in order on the connection, and the next call, or
    // the session's end, finds out whether it held.
    TRY(s.flush());
    return s.drain();
}

// --- Screenshots -------------------------------------------------------------------------

Result<posix::RgbPixels> WlrSession::screenshot(std::optional<Rect> region) {
    return read_again_if_lost([&]() -> Result<posix::RgbPixels> {
        auto& s = *TRY(live());
        if (!s.sc_manager || !s.shm)
            return fail(Error::unsupported(
                "the compositor offers no screencopy (zwlr_screencopy_manager_v1) with shared memory; a wlroots compositor such as sway has it"));
        TRY(s.sync("outputs"));
        const Rect want = region ? *region : TRY(layout());
        if (want.width <= 0 || want.height <= 0) return fail(Error::platform("the screenshot rectangle is empty"));
        std::vector<std::pair<OutputRec*, Rect>> parts;
        for (auto& o : s.outputs) {
            const Rect part = intersect(want, rect_of(o->info));
            if (part.width > 0) parts.emplace_back(o.get(), part);
        }
        if (parts.empty()) return fail(Error::platform("the screenshot rectangle is on no output"));
        if (parts.size() == 1) {
            auto& [o, part] = parts[0];
            return capture(s, *o, {part.x - o->info.x, part.y - o->info.y, part.width, part.height});
        }
        // Across outputs: each part pasted where it lies, which needs one pixel per point.
        const Rect box = [&] {
            Rect b = parts[0].second;
            for (const auto& [o, p] : parts) {
                const std::int32_t x1 = std::max(b.x + b.width, p.x + p.width), y1 = std::max(b.y + b.height, p.y + p.height);
                b.x = std::min(b.x, p.x);
                b.y = std::min(b.y, p.y);
                b.width = x1 - b.x;
                b.height = y1 - b.y;
            }
            return b;
        }();
        if (std::uint64_t(box.width) * std::uint64_t(box.height) > posix::kMaxPngPixels)
            return fail(Error::platform("the screenshot would be too large"));
        posix::RgbPixels out;
        out.width = static_cast<std::uint32_t>(box.width);
        out.height = static_cast<std::uint32_t>(box.height);
        out.rgb.assign(std::size_t{out.width} * out.height * 3, 0);
        for (auto& [o, part] : parts) {
            if (o->info.scale != 1)
                return fail(Error::unsupported("a screenshot across outputs with different scales is not supported"));
            const auto px = TRY(capture(s, *o, {part.x - o->info.x, part.y - o->info.y, part.width, part.height}));
            const std::uint32_t w = std::min<std::uint32_t>(px.width, static_cast<std::uint32_t>(part.width));
            const std::uint32_t h = std::min<std::uint32_t>(px.height, static_cast<std::uint32_t>(part.height));
            for (std::uint32_t y = 0; y < h; ++y)
                std::memcpy(out.rgb.data() + (std::size_t{y + std::uint32_t(part.y - box.y)} * out.width +
                                              std::uint32_t(part.x - box.x)) * 3,
                            px.rgb.data() + std::size_t{y} * px.width * 3, std::size_t{w} * 3);
        }
        return out;
    });
}

// --- Windows -----------------------------------------------------------------------------

Result<std::vector<Toplevel>> WlrSession::toplevels() {
    return read_again_if_lost([&]() -> Result<std::vector<Toplevel>> {
        auto& s = *TRY(live());
        if (!s.tl_manager)
            return fail(Error::unsupported(
                "the compositor offers no window list (zwlr_foreign_toplevel_manager_v1); a wlroots compositor such as sway has it"));
        TRY(s.sync("window list"));
        std::vector<Toplevel> out;
        for (const auto& t : s.toplevels)
            if (t->done_once && t->handle) out.push_back(t->current);
        return out;
    });
}

namespace {

Result<wl_proxy*> handle_of(WlrSession::State& s, std::uint64_t id) {
    TRY(s.sync("window list"));
    for (const auto& t : s.toplevels)
        if (t->current.id == id && t->handle) return t->handle;
    return fail(Error::element_not_found(fmt::format("window {} (it may have closed)", id)));
}

}  // namespace

Result<void> WlrSession::activate(std::uint64_t id) {
    auto& s = *TRY(live());
    wl_proxy* h = TRY(handle_of(s, id));
    if (!s.seat) return fail(Error::unsupported("the compositor has no seat to focus a window on"));
    wl_proxy_marshal_flags(h, proto::tl_handle::activate, nullptr, wl_proxy_get_version(h), 0, s.seat);
    return s.sync("activate");
}

Result<void> WlrSession::close(std::uint64_t id) {
    auto& s = *TRY(live());
    wl_proxy* h = TRY(handle_of(s, id));
    wl_proxy_marshal_flags(h, proto::tl_handle::close, nullptr, wl_proxy_get_version(h), 0);
    return s.sync("close");
}

}  // namespace ovrin::wayland
