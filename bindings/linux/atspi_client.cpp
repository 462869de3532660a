#include "linuxsys/atspi_client.h"

#include <cstdlib>
#include <utility>

#include <dbus/dbus.h>
#include <fmt/format.h>

#include "linuxsys/atspi_client_state.h"

namespace ovrin::linuxsys {

namespace {

constexpr const char* kStartHint =
    "start one, e.g. the virtual desktop: scripts/virtual-desktop start, then eval \"$(scripts/virtual-desktop env)\"";

}  // namespace

Message property_request(const ObjectRef& ref, const char* iface, const char* prop) {
    Message m = method_call(ref.bus, ref.path, kProperties, "Get");
    if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID))
        return nullptr;
    return m;
}

sys::AxCode code_of(std::string_view error_name, sys::AxCode unsupported) {
    if (is_timeout(error_name)) return sys::kAxCannotComplete;
    if (error_name == DBUS_ERROR_UNKNOWN_METHOD || error_name == DBUS_ERROR_UNKNOWN_INTERFACE ||
        error_name == DBUS_ERROR_UNKNOWN_PROPERTY || error_name == DBUS_ERROR_INVALID_ARGS)
        return unsupported;
    if (error_name == DBUS_ERROR_SERVICE_UNKNOWN || error_name == DBUS_ERROR_NAME_HAS_NO_OWNER ||
        error_name == DBUS_ERROR_UNKNOWN_OBJECT || error_name == DBUS_ERROR_DISCONNECTED)
        return sys::kAxInvalidElement;
    return sys::kAxFailure;
}

AtspiClient::AtspiClient(std::unique_ptr<State> s) : s_(std::move(s)) {}
AtspiClient::AtspiClient(AtspiClient&&) noexcept = default;
AtspiClient& AtspiClient::operator=(AtspiClient&&) noexcept = default;
AtspiClient::~AtspiClient() = default;

Result<AtspiClient> AtspiClient::connect(const ClientOptions& options) {
    if (!dbus_threads_init_default()) return fail(Error::platform("cannot set up D-Bus for threads"));
    auto state = std::make_unique<State>();
    state->options = options;
    state->budget = WaitBudget(options.timeout);
    const int timeout_ms = state->timeout_ms();

    std::string address;
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) {
        address = a;
    } else {
        const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!session || !*session)
            return fail(Error::platform(fmt::format(
                "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set; the accessibility bus is found through "
                "it; {}",
                kStartHint)));
        DBusConnection* sc = TRY(open_bus(session, timeout_ms, "D-Bus session bus", kStartHint));
        WaitBudget once(options.timeout);
        auto reply = call_within(sc, once, "org.a11y.Bus",
                                 method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        close_bus(sc);
        if (!reply)
            return fail(Error::platform(fmt::format(
                "no accessibility bus: the session bus's org.a11y.Bus service did not answer ({}); install at-spi2-core "
                "and start at-spi-bus-launcher, or {}",
                reply.error().text, kStartHint)));
        address = read_text_answer(reply->get()).value_or("");
        if (address.empty())
            return fail(Error::platform(fmt::format("no accessibility bus: org.a11y.Bus gave no address; {}", kStartHint)));
    }
    state->conn = TRY(open_bus(address, timeout_ms, "accessibility bus", kStartHint));
    return AtspiClient(std::move(state));
}

bool AtspiClient::unresponsive(const std::string& bus) const { return s_->unresponsive.contains(bus); }

std::vector<std::string> AtspiClient::forgive_unanswered() {
    std::vector<std::string> out(s_->unresponsive.begin(), s_->unresponsive.end());
    s_->unresponsive.clear();
    s_->budget = WaitBudget(s_->options.timeout);
    return out;
}


sys::AxResult<std::int32_t> AtspiClient::pid_of(const std::string& bus) {
    if (auto it = s_->pids.find(bus); it != s_->pids.end()) return it->second;
    auto reply = s_->call(kBusDaemon, process_id_request(bus), sys::kAxFailure);
    if (!reply) return std::unexpected(reply.error() == sys::kAxFailure ? sys::kAxInvalidElement : reply.error());
    const auto pid = integer<std::int32_t>(read_number_answer(reply->get()));
    if (!pid) return std::unexpected(sys::kAxFailure);
    s_->pids[bus] = *pid;
    return *pid;
}

sys::AxResult<std::vector<RegisteredApp>> AtspiClient::applications() {
    auto reply = s_->call("org.a11y.atspi.Registry",
                          method_call("org.a11y.atspi.Registry", std::string(kRootPath), kAccessible, "GetChildren"),
                          sys::kAxFailure);
    if (!reply) return std::unexpected(reply.error());
    std::optional<std::vector<ObjectRef>> roots = read_refs_answer(reply->get());
    if (!roots) return std::unexpected(sys::kAxFailure);

    // The process ids, asked all at once.
    std::vector<RegisteredApp> apps;
    apps.reserve(roots->size());
    Pipeline p(s_->conn, s_->options.in_flight, s_->budget);
    for (ObjectRef& root : *roots) {
        apps.push_back({std::move(root), 0, {}});
        const std::string& bus = apps.back().root.bus;
        const std::size_t index = apps.size() - 1;
        if (auto known = s_->names.find(bus); known != s_->names.end()) {
            apps.back().name = known->second;
        } else {
            p.submit(property_request(apps.back().root, kAccessible, "Name"), [this, &apps, index](const Outcome& o) {
                // Remembered even when it fails, so one that does not answer is asked once.
                std::string name;
                if (!o.is_error()) name = read_text_property(o.reply).value_or("");
                apps[index].name = name;
                if (o.timed_out) return;
                s_->names[apps[index].root.bus] = std::move(name);
                s_->budget.settle(apps[index].root.bus);  // its one request is answered
            });
        }
        if (auto known = s_->pids.find(bus); known != s_->pids.end()) {
            apps.back().pid = known->second;
            continue;
        }
        p.submit(process_id_request(bus), [this, &apps, index](const Outcome& o) {
            if (o.is_error()) return;
            if (const auto pid = integer<std::int32_t>(read_number_answer(o.reply))) {
                apps[index].pid = *pid;
                s_->pids[apps[index].root.bus] = *pid;
            }
        });
    }
    if (p.run()) s_->budget.settle(kBusDaemon);
    return apps;
}

sys::AxResult<std::vector<std::string>> AtspiClient::action_names(const ObjectRef& r) {
    // GetActions gives the names as translated for the user; the names to choose by
    // are the untranslated ones, one GetName each (elements offer one to three).
    auto reply = s_->call(r.bus, method_call(r.bus, r.path, "org.a11y.atspi.Action", "GetActions"), sys::kAxActionUnsupported);
    if (!reply) return std::unexpected(reply.error());
    // Elements offer one to three; past 64 nobody chooses.
    const std::optional<std::size_t> count = read_array_length(reply->get(), 64);
    if (!count) return std::unexpected(sys::kAxFailure);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < *count; ++i) {
        Message m = method_call(r.bus, r.path, "org.a11y.atspi.Action", "GetName");
        dbus_int32_t index = static_cast<dbus_int32_t>(i);
        if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID))
            return std::unexpected(sys::kAxFailure);
        auto name_reply = s_->call(r.bus, std::move(m), sys::kAxActionUnsupported);
        if (!name_reply) return std::unexpected(name_reply.error());
        names.push_back(read_text_answer(name_reply->get()).value_or(""));
    }
    return names;
}

sys::AxResult<bool> AtspiClient::do_action(const ObjectRef& r, std::int32_t index) {
    return s_->call_bool(r, "org.a11y.atspi.Action", "DoAction", sys::kAxActionUnsupported, [index](DBusMessage* m) {
        dbus_int32_t i = index;
        dbus_message_append_args(m, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
    });
}

sys::AxResult<bool> AtspiClient::set_text_contents(const ObjectRef& r, const std::string& text) {
    // D-Bus refuses strings that are not valid UTF-8 (and would drop the connection).
    if (!dbus_validate_utf8(text.c_str(), nullptr) || text.find('\0') != std::string::npos)
        return std::unexpected(sys::kAxIllegalArgument);
    return s_->call_bool(r, "org.a11y.atspi.EditableText", "SetTextContents", sys::kAxAttributeUnsupported,
                         [&text](DBusMessage* m) {
                             const char* s = text.c_str();
                             dbus_message_append_args(m, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
                         });
}

sys::AxResult<void> AtspiClient::set_current_value(const ObjectRef& r, double value) {
    Message m = method_call(r.bus, r.path, kProperties, "Set");
    if (!m) return std::unexpected(sys::kAxFailure);
    DBusMessageIter it, variant;
    const char* iface = "org.a11y.atspi.Value";
    const char* prop = "CurrentValue";
    dbus_message_iter_init_append(m.get(), &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &prop);
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "d", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &value);
    dbus_message_iter_close_container(&it, &variant);
    auto reply = s_->call(r.bus, std::move(m), sys::kAxAttributeUnsupported);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

sys::AxResult<bool> AtspiClient::grab_focus(const ObjectRef& r) {
    return s_->call_bool(r, "org.a11y.atspi.Component", "GrabFocus", sys::kAxAttributeUnsupported);
}

sys::AxResult<bool> AtspiClient::scroll_to(const ObjectRef& r) {
    return s_->call_bool(r, "org.a11y.atspi.Component", "ScrollTo", sys::kAxActionUnsupported, [](DBusMessage* m) {
        dbus_uint32_t anywhere = 6;  // the AT-SPI scroll type "anywhere": the least movement that shows it
        dbus_message_append_args(m, DBUS_TYPE_UINT32, &anywhere, DBUS_TYPE_INVALID);
    });
}

bool AtspiClient::watch_changes() {
    if (s_->watching) return true;
    if (!dbus_connection_add_filter(s_->conn, &State::on_message, s_.get(), nullptr)) return false;
    s_->watching = true;
    WaitBudget once(s_->options.timeout);
    for (const char* kind : {"Object", "Window", "Document", "Focus"}) {
        Message match = method_call(kBusDaemon, kBusPath, kBusDaemon, "AddMatch");
        const std::string rule = fmt::format("type='signal',interface='org.a11y.atspi.Event.{}'", kind);
        const char* r = rule.c_str();
        if (!match || !dbus_message_append_args(match.get(), DBUS_TYPE_STRING, &r, DBUS_TYPE_INVALID) ||
            !call_within(s_->conn, once, kBusDaemon, std::move(match)))
            return false;
    }
    // The registry tells every application (before it answers here) that someone listens;
    // applications send only the events someone listens to.
    for (const char* event : {"object:", "window:", "document:", "focus:"}) {
        Message m = method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                "RegisterEvent");
        if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &event, DBUS_TYPE_INVALID) ||
            !call_within(s_->conn, once, "org.a11y.atspi.Registry", std::move(m)))
            return false;
    }
    return true;
}

std::vector<Change> AtspiClient::take_changes(bool& all) {
    dbus_connection_read_write(s_->conn, 0);
    while (dbus_connection_dispatch(s_->conn) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    all = std::exchange(s_->changes_overflowed, false);
    return std::exchange(s_->changes, {});
}

bool AtspiClient::sync(const std::string& bus) {
    return s_->call(bus, property_request(ObjectRef{bus, std::string(kRootPath)}, kAccessible, "ChildCount"),
                    sys::kAxFailure)
        .has_value();
}

bool AtspiClient::announces_changes(const std::string& bus) {
    if (auto known = s_->announces.find(bus); known != s_->announces.end()) return known->second;
    const ObjectRef root{bus, std::string(kRootPath)};
    auto name = s_->call(bus, property_request(root, "org.a11y.atspi.Application", "ToolkitName"), sys::kAxFailure);
    auto version = s_->call(bus, property_request(root, "org.a11y.atspi.Application", "Version"), sys::kAxFailure);
    const std::string toolkit = name ? read_text_property(name->get()).value_or("") : "";
    const std::string v = version ? read_text_property(version->get()).value_or("") : "";
    const bool answer = toolkit == "gtk" && v.starts_with("3.");
    s_->announces[bus] = answer;
    return answer;
}

}  // namespace ovrin::linuxsys
