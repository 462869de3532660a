// The readers of what applications answer on the accessibility bus: each D-Bus message
// demarshalled from the input is read by every reader, as any reply may come back to
// any request. Nothing may crash, and nothing read may break the readers' promises:
// references well-formed, texts within the bound and valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <dbus/dbus.h>

#include "core/utf8.h"
#include "linuxsys/atspi_answers.h"

using namespace ovrin::linuxsys;

namespace {

void check_text(const std::string& s) {
    if (s.size() > ovrin::sys::kMaxTextBytes || !ovrin::valid_utf8(s)) std::abort();
}

void check_ref(const ObjectRef& r) {
    if (!valid_bus_name(r.bus) || !valid_object_path(r.path)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* m = dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &err);
    dbus_error_free(&err);
    if (!m) return 0;
    // The readers take replies; the same body under a call or a signal reads as nothing.
    if (auto refs = read_refs_answer(m))
        for (const ObjectRef& r : *refs) check_ref(r);
    if (auto parent = read_ref_property(m)) check_ref(*parent);
    StateSet states = 0;
    (void)read_states(m, states);
    Extents extents;
    (void)read_extents(m, extents);
    const std::string bus = dbus_message_get_sender(m) ? dbus_message_get_sender(m) : ":1.1";
    for (const auto& [ref, item] : read_cache_items(m, bus)) {
        check_ref(ref);
        if (ref.bus != bus) std::abort();
        check_text(item.name);
        check_text(item.description);
    }
    if (auto text = read_text_answer(m)) check_text(*text);
    if (auto text = read_text_property(m)) check_text(*text);
    (void)read_number_answer(m);
    (void)read_bool_answer(m);
    if (auto n = read_array_length(m, 64); n && *n > 64) std::abort();
    dbus_message_unref(m);
    return 0;
}
