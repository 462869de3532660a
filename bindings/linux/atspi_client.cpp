#include "linuxsys/atspi_client.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <utility>

#include <dbus/dbus.h>
#include <fmt/format.h>

namespace ovrin::linuxsys {

std::size_t ObjectRefHash::operator()(const ObjectRef& r) const {
    const std::size_t a = std::hash<std::string>{}(r.bus);
    const std::size_t b = std::hash<std::string>{}(r.path);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kStartHint =
    "start one, e.g. the virtual desktop: scripts/virtual-desktop start, then eval \"$(scripts/virtual-desktop env)\"";

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// One DBusError, freed whatever happens.
struct BusError {
    DBusError e;
    BusError() { dbus_error_init(&e); }
    ~BusError() { dbus_error_free(&e); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    bool set() const { return dbus_error_is_set(&e); }
    std::string name() const { return e.name ? e.name : ""; }
    std::string text() const { return e.message ? e.message : ""; }
};

Message method(const std::string& dest, const std::string& path, const char* iface, const char* member) {
    return Message(dbus_message_new_method_call(dest.c_str(), path.c_str(), iface, member));
}

bool is_timeout(std::string_view error_name) {
    return error_name == DBUS_ERROR_NO_REPLY || error_name == DBUS_ERROR_TIMEOUT ||
           error_name == "org.freedesktop.DBus.Error.TimedOut";
}

// What a failed request means for the element it asked about.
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

// ---- reading replies ----

bool read_string(DBusMessageIter* it, std::string& out) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING && dbus_message_iter_get_arg_type(it) != DBUS_TYPE_OBJECT_PATH)
        return false;
    const char* s = nullptr;
    dbus_message_iter_get_basic(it, &s);
    out = s ? s : "";
    return true;
}

bool read_bool(DBusMessageIter* it, bool& out) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_BOOLEAN) return false;
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(it, &b);
    out = b;
    return true;
}

bool read_number(DBusMessageIter* it, double& out) {
    switch (dbus_message_iter_get_arg_type(it)) {
        case DBUS_TYPE_DOUBLE: { double d; dbus_message_iter_get_basic(it, &d); out = d; return true; }
        case DBUS_TYPE_INT32: { dbus_int32_t i; dbus_message_iter_get_basic(it, &i); out = i; return true; }
        case DBUS_TYPE_UINT32: { dbus_uint32_t u; dbus_message_iter_get_basic(it, &u); out = u; return true; }
        case DBUS_TYPE_INT64: { dbus_int64_t i; dbus_message_iter_get_basic(it, &i); out = static_cast<double>(i); return true; }
        case DBUS_TYPE_VARIANT: { DBusMessageIter v; dbus_message_iter_recurse(it, &v); return read_number(&v, out); }
        default: return false;
    }
}

// A (so) structure: an object reference.
bool read_ref(DBusMessageIter* it, ObjectRef& out) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return false;
    DBusMessageIter s;
    dbus_message_iter_recurse(it, &s);
    if (!read_string(&s, out.bus)) return false;
    dbus_message_iter_next(&s);
    return read_string(&s, out.path);
}

// a(so): a list of object references. The null path stands for no object.
bool read_refs(DBusMessageIter* it, std::vector<ObjectRef>& out) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return false;
    DBusMessageIter a;
    dbus_message_iter_recurse(it, &a);
    while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
        ObjectRef r;
        if (read_ref(&a, r) && r.path != "/org/a11y/atspi/null" && !r.bus.empty()) out.push_back(std::move(r));
        dbus_message_iter_next(&a);
    }
    return true;
}

bool first_arg(DBusMessage* reply, DBusMessageIter& it) {
    return reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
           dbus_message_iter_init(reply, &it);
}

void read_accessible_properties(DBusMessage* reply, ObjectInfo& info) {
    DBusMessageIter it;
    if (!first_arg(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
    DBusMessageIter dict;
    dbus_message_iter_recurse(&it, &dict);
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&dict, &entry);
        std::string key;
        if (read_string(&entry, key)) {
            dbus_message_iter_next(&entry);
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                DBusMessageIter v;
                dbus_message_iter_recurse(&entry, &v);
                if (key == "Name") read_string(&v, info.name);
                else if (key == "Description") read_string(&v, info.description);
                else if (key == "AccessibleId") read_string(&v, info.accessible_id);
            }
        }
        dbus_message_iter_next(&dict);
    }
}

bool read_states(DBusMessage* reply, StateSet& out) {
    DBusMessageIter it;
    if (!first_arg(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return false;
    DBusMessageIter a;
    dbus_message_iter_recurse(&it, &a);
    StateSet states = 0;
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_UINT32; ++word) {
        dbus_uint32_t bits = 0;
        dbus_message_iter_get_basic(&a, &bits);
        states |= static_cast<StateSet>(bits) << (32 * word);
        dbus_message_iter_next(&a);
    }
    out = states;
    return true;
}

bool read_extents(DBusMessage* reply, Extents& out) {
    DBusMessageIter it;
    if (!first_arg(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT) return false;
    DBusMessageIter s;
    dbus_message_iter_recurse(&it, &s);
    int* fields[] = {&out.x, &out.y, &out.width, &out.height};
    for (int* f : fields) {
        if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_INT32) return false;
        dbus_int32_t v = 0;
        dbus_message_iter_get_basic(&s, &v);
        *f = v;
        dbus_message_iter_next(&s);
    }
    return true;
}

// ---- the pipeline ----

// A request's outcome: the reply (a method return or an error), or nothing when it timed
// out or could not be sent.
struct Outcome {
    DBusMessage* reply = nullptr;
    bool timed_out = false;
    bool is_error() const { return !reply || dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR; }
    std::string error_name() const {
        if (!reply) return timed_out ? DBUS_ERROR_NO_REPLY : DBUS_ERROR_DISCONNECTED;
        const char* n = dbus_message_get_error_name(reply);
        return n ? n : "";
    }
};

// Keeps up to `window` requests outstanding on one connection until every request (and
// those their handlers add) is answered, or no answer came for a whole timeout: an
// application that answers slowly but steadily is read to the end, one that stopped
// answering costs one timeout. Single-threaded: the
// handlers run on the caller's thread between reads.
class Pipeline {
public:
    using Handler = std::function<void(const Outcome&)>;

    Pipeline(DBusConnection* c, std::size_t window, std::chrono::milliseconds timeout)
        : c_(c), window_(window ? window : 1), timeout_(timeout),
          timeout_ms_(static_cast<int>(std::clamp<long long>(timeout.count(), 1, 24LL * 3600 * 1000))) {}

    ~Pipeline() {
        for (auto& f : flight_) {
            dbus_pending_call_cancel(f.pending);
            dbus_pending_call_unref(f.pending);
        }
    }

    void submit(Message m, Handler h) {
        if (!m) return;
        queue_.push_back({std::move(m), std::move(h)});
    }

    // False when answers stopped coming (the unanswered requests were told so).
    bool run() {
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        while (!queue_.empty() || !flight_.empty()) {
            while (flight_.size() < window_ && !queue_.empty()) {
                Waiting w = std::move(queue_.front());
                queue_.pop_front();
                DBusPendingCall* pending = nullptr;
                if (!dbus_connection_send_with_reply(c_, w.message.get(), &pending, timeout_ms_) || !pending) {
                    w.handler(Outcome{});
                    continue;
                }
                flight_.push_back({pending, std::move(w.handler)});
            }
            if (flight_.empty()) continue;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                expire();
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            if (!dbus_connection_read_write(c_, static_cast<int>(std::min<long long>(left + 1, 1000)))) {
                expire();
                return false;
            }
            while (dbus_connection_dispatch(c_) == DBUS_DISPATCH_DATA_REMAINS) {
            }
            for (std::size_t i = 0; i < flight_.size();) {
                if (!dbus_pending_call_get_completed(flight_[i].pending)) {
                    ++i;
                    continue;
                }
                InFlight done = std::move(flight_[i]);
                flight_[i] = std::move(flight_.back());
                flight_.pop_back();
                Outcome o{dbus_pending_call_steal_reply(done.pending), false};
                deadline = std::chrono::steady_clock::now() + timeout_;
                dbus_pending_call_unref(done.pending);
                done.handler(o);
                if (o.reply) dbus_message_unref(o.reply);
            }
        }
        return true;
    }

private:
    struct Waiting {
        Message message;
        Handler handler;
    };
    struct InFlight {
        DBusPendingCall* pending;
        Handler handler;
    };

    void expire() {
        std::vector<InFlight> flight = std::move(flight_);
        flight_.clear();
        for (auto& f : flight) {
            dbus_pending_call_cancel(f.pending);
            dbus_pending_call_unref(f.pending);
            f.handler(Outcome{nullptr, true});
        }
        std::deque<Waiting> queue = std::move(queue_);
        queue_.clear();
        for (auto& w : queue) w.handler(Outcome{nullptr, true});
    }

    DBusConnection* c_;
    std::size_t window_;
    std::chrono::milliseconds timeout_;
    int timeout_ms_;
    std::deque<Waiting> queue_;
    std::vector<InFlight> flight_;
};

// Opens a private connection to a message bus and says hello, both within the timeout
// (the library's own hello would wait its default 25 s on a bus that does not answer).
Result<DBusConnection*> open_bus(const std::string& address, int timeout_ms, std::string_view what) {
    BusError err;
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &err.e);
    if (!c) return fail(Error::platform(
            fmt::format("cannot connect to the {} at {}: {}; {}", what, address, err.text(), kStartHint)));
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    Message hello(dbus_message_new_method_call(kBusDaemon, kBusPath, kBusDaemon, "Hello"));
    DBusMessage* reply = hello ? dbus_connection_send_with_reply_and_block(c, hello.get(), timeout_ms, &err.e) : nullptr;
    if (!reply) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return fail(Error::platform(
            fmt::format("the {} at {} does not answer: {}; {}", what, address, err.text(), kStartHint)));
    }
    dbus_message_unref(reply);
    return c;
}

void close_bus(DBusConnection* c) {
    if (!c) return;
    dbus_connection_close(c);
    dbus_connection_unref(c);
}

}  // namespace

namespace {

// What the application's own cache says of one object.
struct Item {
    std::uint32_t role = 0;
    std::int32_t child_count = -1;  // -1: the application does not say
    std::string name;
    std::string description;
    StateSet states = 0;
};

// One GetItems entry: ((so) object, (so) application, (so) parent, i index, i child
// count, as interfaces, s name, u role, s description, au states).
void read_item(DBusMessageIter* entry, std::unordered_map<ObjectRef, Item, ObjectRefHash>& items) {
    DBusMessageIter f;
    dbus_message_iter_recurse(entry, &f);
    ObjectRef ref;
    if (!read_ref(&f, ref)) return;
    for (int skip = 0; skip < 4; ++skip) dbus_message_iter_next(&f);  // past the object .. index
    Item item;
    double count = -1;
    if (read_number(&f, count)) item.child_count = static_cast<std::int32_t>(count);
    for (int skip = 0; skip < 2; ++skip) dbus_message_iter_next(&f);  // past the count and interfaces
    if (!read_string(&f, item.name)) return;
    dbus_message_iter_next(&f);
    double role = 0;
    if (!read_number(&f, role)) return;
    item.role = static_cast<std::uint32_t>(role);
    dbus_message_iter_next(&f);
    if (!read_string(&f, item.description)) return;
    dbus_message_iter_next(&f);
    if (dbus_message_iter_get_arg_type(&f) != DBUS_TYPE_ARRAY) return;
    DBusMessageIter a;
    dbus_message_iter_recurse(&f, &a);
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_UINT32; ++word) {
        dbus_uint32_t bits = 0;
        dbus_message_iter_get_basic(&a, &bits);
        item.states |= static_cast<StateSet>(bits) << (32 * word);
        dbus_message_iter_next(&a);
    }
    items.insert_or_assign(std::move(ref), std::move(item));
}

}  // namespace

struct AtspiClient::State {
    ClientOptions options;
    DBusConnection* conn = nullptr;
    std::unordered_map<std::string, std::int32_t> pids;
    std::set<std::string> unresponsive;
    // Applications whose cache answers GetItems (true), or cannot (false).
    std::unordered_map<std::string, bool> items_answer;

    ~State() { close_bus(conn); }

    // The application's cache of its objects; empty when it has none to give.
    std::unordered_map<ObjectRef, Item, ObjectRefHash> cached_items(const std::string& bus) {
        std::unordered_map<ObjectRef, Item, ObjectRefHash> items;
        if (auto known = items_answer.find(bus); known != items_answer.end() && !known->second) return items;
        auto reply = call(bus, method(bus, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems"), sys::kAxFailure);
        if (!reply && reply.error() == sys::kAxFailure && !items_answer.contains(bus)) {
            // GTK answers GetItems only once some client has asked where to reach it
            // directly; asking is enough (this client never connects there).
            call(bus, method(bus, std::string(kRootPath), "org.a11y.atspi.Application", "GetApplicationBusAddress"),
                 sys::kAxFailure);
            reply = call(bus, method(bus, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems"), sys::kAxFailure);
        }
        items_answer[bus] = reply.has_value();
        if (!reply) return items;
        DBusMessageIter it;
        if (!first_arg(reply->get(), it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return items;
        DBusMessageIter a;
        dbus_message_iter_recurse(&it, &a);
        while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
            read_item(&a, items);
            dbus_message_iter_next(&a);
        }
        return items;
    }

    int timeout_ms() const {
        return static_cast<int>(std::clamp<long long>(options.timeout.count(), 1, 24LL * 3600 * 1000));
    }

    // One request, waited for; the reply is a method return.
    sys::AxResult<Message> call(const std::string& bus, Message m, sys::AxCode unsupported) {
        if (!m) return std::unexpected(sys::kAxFailure);
        if (unresponsive.contains(bus)) return std::unexpected(sys::kAxCannotComplete);
        BusError err;
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, m.get(), timeout_ms(), &err.e);
        if (!reply) {
            if (is_timeout(err.name())) unresponsive.insert(bus);
            return std::unexpected(code_of(err.name(), unsupported));
        }
        return Message(reply);
    }

    sys::AxResult<bool> call_bool(const ObjectRef& r, const char* iface, const char* member, sys::AxCode unsupported,
                                  const std::function<void(DBusMessage*)>& args = {}) {
        Message m = method(r.bus, r.path, iface, member);
        if (m && args) args(m.get());
        auto reply = call(r.bus, std::move(m), unsupported);
        if (!reply) return std::unexpected(reply.error());
        DBusMessageIter it;
        bool answer = false;
        if (!first_arg(reply->get(), it) || !read_bool(&it, answer)) return std::unexpected(sys::kAxFailure);
        return answer;
    }
};

AtspiClient::AtspiClient(std::unique_ptr<State> s) : s_(std::move(s)) {}
AtspiClient::AtspiClient(AtspiClient&&) noexcept = default;
AtspiClient& AtspiClient::operator=(AtspiClient&&) noexcept = default;
AtspiClient::~AtspiClient() = default;

Result<AtspiClient> AtspiClient::connect(const ClientOptions& options) {
    if (!dbus_threads_init_default()) return fail(Error::platform("cannot set up D-Bus for threads"));
    auto state = std::make_unique<State>();
    state->options = options;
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
        DBusConnection* sc = TRY(open_bus(session, timeout_ms, "D-Bus session bus"));
        Message m(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        BusError err;
        DBusMessage* reply = m ? dbus_connection_send_with_reply_and_block(sc, m.get(), timeout_ms, &err.e) : nullptr;
        close_bus(sc);
        if (!reply)
            return fail(Error::platform(fmt::format(
                "no accessibility bus: the session bus's org.a11y.Bus service did not answer ({}); install at-spi2-core "
                "and start at-spi-bus-launcher, or {}",
                err.text(), kStartHint)));
        DBusMessageIter it;
        if (first_arg(reply, it)) read_string(&it, address);
        dbus_message_unref(reply);
        if (address.empty())
            return fail(Error::platform(fmt::format("no accessibility bus: org.a11y.Bus gave no address; {}", kStartHint)));
    }
    state->conn = TRY(open_bus(address, timeout_ms, "accessibility bus"));
    return AtspiClient(std::move(state));
}

bool AtspiClient::unresponsive(const std::string& bus) const { return s_->unresponsive.contains(bus); }

sys::AxResult<std::int32_t> AtspiClient::pid_of(const std::string& bus) {
    if (auto it = s_->pids.find(bus); it != s_->pids.end()) return it->second;
    Message m(dbus_message_new_method_call(kBusDaemon, kBusPath, kBusDaemon, "GetConnectionUnixProcessID"));
    const char* name = bus.c_str();
    if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
        return std::unexpected(sys::kAxFailure);
    auto reply = s_->call(kBusDaemon, std::move(m), sys::kAxFailure);
    if (!reply) return std::unexpected(reply.error() == sys::kAxFailure ? sys::kAxInvalidElement : reply.error());
    DBusMessageIter it;
    double pid = 0;
    if (!first_arg(reply->get(), it) || !read_number(&it, pid)) return std::unexpected(sys::kAxFailure);
    s_->pids[bus] = static_cast<std::int32_t>(pid);
    return static_cast<std::int32_t>(pid);
}

sys::AxResult<std::vector<RegisteredApp>> AtspiClient::applications() {
    auto reply = s_->call("org.a11y.atspi.Registry",
                          method("org.a11y.atspi.Registry", std::string(kRootPath), kAccessible, "GetChildren"),
                          sys::kAxFailure);
    if (!reply) return std::unexpected(reply.error());
    std::vector<ObjectRef> roots;
    DBusMessageIter it;
    if (!first_arg(reply->get(), it) || !read_refs(&it, roots)) return std::unexpected(sys::kAxFailure);

    // The process ids, asked all at once.
    std::vector<RegisteredApp> apps;
    apps.reserve(roots.size());
    Pipeline p(s_->conn, s_->options.in_flight, s_->options.timeout);
    for (ObjectRef& root : roots) {
        apps.push_back({std::move(root), 0});
        const std::string& bus = apps.back().root.bus;
        if (auto known = s_->pids.find(bus); known != s_->pids.end()) {
            apps.back().pid = known->second;
            continue;
        }
        Message m(dbus_message_new_method_call(kBusDaemon, kBusPath, kBusDaemon, "GetConnectionUnixProcessID"));
        const char* name = bus.c_str();
        if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) continue;
        const std::size_t index = apps.size() - 1;
        p.submit(std::move(m), [this, &apps, index](const Outcome& o) {
            DBusMessageIter a;
            double pid = 0;
            if (!o.is_error() && first_arg(o.reply, a) && read_number(&a, pid)) {
                apps[index].pid = static_cast<std::int32_t>(pid);
                s_->pids[apps[index].root.bus] = apps[index].pid;
            }
        });
    }
    p.run();
    return apps;
}

ObjectMap AtspiClient::read_subtree(const ObjectRef& root) {
    ObjectMap out;
    if (s_->unresponsive.contains(root.bus)) {
        out[root].failure = sys::kAxCannotComplete;
        return out;
    }
    // A whole application starts from its own cache: role, name, description and states
    // of (nearly) every object in one reply, leaving per object only its children, place,
    // identifier and text. Children still come from each object: the cache's own child
    // lists are not to be trusted, and it leaves out table cells, which are then read
    // object by object.
    std::unordered_map<ObjectRef, Item, ObjectRefHash> items;
    if (root.path == kRootPath) items = s_->cached_items(root.bus);
    if (s_->unresponsive.contains(root.bus)) {
        out[root].failure = sys::kAxCannotComplete;
        return out;
    }

    Pipeline p(s_->conn, s_->options.in_flight, s_->options.timeout);
    std::set<std::string> timed_out;

    // Handlers find their object again by key, so nothing depends on where the map keeps it.
    std::function<void(const ObjectRef&)> visit;

    auto read_contents = [&](const ObjectRef& ref, std::uint32_t role) {
        if (is_text_role(role)) {
            Message m = method(ref.bus, ref.path, "org.a11y.atspi.Text", "GetText");
            dbus_int32_t start = 0, end = -1;
            dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
            p.submit(std::move(m), [&out, ref](const Outcome& t) {
                DBusMessageIter a;
                std::string text;
                if (!t.is_error() && first_arg(t.reply, a) && read_string(&a, text)) out[ref].text = std::move(text);
            });
        } else if (is_value_role(role)) {
            Message m = method(ref.bus, ref.path, kProperties, "Get");
            const char* value_iface = "org.a11y.atspi.Value";
            const char* prop = "CurrentValue";
            dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &value_iface, DBUS_TYPE_STRING, &prop,
                                     DBUS_TYPE_INVALID);
            p.submit(std::move(m), [&out, ref](const Outcome& v) {
                DBusMessageIter a;
                double value = 0;
                if (!v.is_error() && first_arg(v.reply, a) && read_number(&a, value)) out[ref].value = value;
            });
        }
    };

    // Marks the object as failed when its answer says it is gone or timed out.
    auto failed = [&](const ObjectRef& ref, const Outcome& o) {
        if (o.timed_out) timed_out.insert(ref.bus);
        ObjectInfo& info = out[ref];
        info.failure = code_of(o.error_name(), sys::kAxInvalidElement);
        if (info.failure == sys::kAxFailure) info.failure = sys::kAxInvalidElement;
    };

    visit = [&](const ObjectRef& ref) {
        if (out.size() >= s_->options.node_budget || out.contains(ref)) return;
        ObjectInfo& info = out.emplace(ref, ObjectInfo{}).first->second;
        const auto item = items.find(ref);
        const bool known = item != items.end();

        if (known) {
            info.role = item->second.role;
            info.name = item->second.name;
            info.description = item->second.description;
            info.states = item->second.states;
            Message m = method(ref.bus, ref.path, kProperties, "Get");
            const char* iface = kAccessible;
            const char* prop = "AccessibleId";
            dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID);
            p.submit(std::move(m), [&out, ref](const Outcome& o) {
                DBusMessageIter it;
                if (o.is_error() || !first_arg(o.reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
                    return;
                DBusMessageIter v;
                dbus_message_iter_recurse(&it, &v);
                read_string(&v, out[ref].accessible_id);
            });
            read_contents(ref, info.role);
        } else {
            Message props = method(ref.bus, ref.path, kProperties, "GetAll");
            const char* iface = kAccessible;
            dbus_message_append_args(props.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
            p.submit(std::move(props), [&out, ref](const Outcome& o) {
                if (!o.is_error()) read_accessible_properties(o.reply, out[ref]);
            });
            p.submit(method(ref.bus, ref.path, kAccessible, "GetRole"), [&, ref](const Outcome& o) {
                DBusMessageIter it;
                double role = 0;
                if (o.is_error() || !first_arg(o.reply, it) || !read_number(&it, role)) return failed(ref, o);
                out[ref].role = static_cast<std::uint32_t>(role);
                read_contents(ref, out[ref].role);
            });
            p.submit(method(ref.bus, ref.path, kAccessible, "GetState"), [&out, ref](const Outcome& o) {
                if (!o.is_error()) read_states(o.reply, out[ref].states);
            });
        }

        // The cache counts children as the object has them now; only an exact none is
        // taken from it (lists and tables say -1, not knowing), saving a fifth of all
        // requests on a typical tree.
        if (known && item->second.child_count == 0) {
            info.children.emplace();
        } else {
            p.submit(method(ref.bus, ref.path, kAccessible, "GetChildren"), [&, ref, known](const Outcome& o) {
                DBusMessageIter it;
                std::vector<ObjectRef> kids;
                if (o.is_error() || !first_arg(o.reply, it) || !read_refs(&it, kids)) {
                    // For an object the cache described, this is the one sign that it is gone.
                    if (known && o.error_name() != DBUS_ERROR_UNKNOWN_METHOD) failed(ref, o);
                    return;
                }
                out[ref].children = kids;
                for (const ObjectRef& kid : kids) visit(kid);
            });
        }

        // An object that is not showing has no place on screen (GTK answers a corner at
        // the most negative coordinates); a third of a typical tree is such.
        if (known && !has_state(info.states, kStateShowing)) return;
        Message extents = method(ref.bus, ref.path, "org.a11y.atspi.Component", "GetExtents");
        dbus_uint32_t screen = 0;
        dbus_message_append_args(extents.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
        p.submit(std::move(extents), [&out, ref](const Outcome& o) {
            Extents e;
            if (!o.is_error() && read_extents(o.reply, e)) out[ref].extents = e;
        });
    };
    visit(root);
    if (!p.run()) {
        // Whatever did not answer in time is marked, and its application is not asked again.
        for (auto& [ref, info] : out)
            if (!info.failure && !info.children) info.failure = sys::kAxCannotComplete;
        timed_out.insert(root.bus);
    }
    s_->unresponsive.insert(timed_out.begin(), timed_out.end());
    return out;
}

sys::AxResult<std::vector<std::string>> AtspiClient::action_names(const ObjectRef& r) {
    // GetActions gives the names as translated for the user; the names to choose by
    // are the untranslated ones, one GetName each (elements offer one to three).
    auto reply = s_->call(r.bus, method(r.bus, r.path, "org.a11y.atspi.Action", "GetActions"), sys::kAxActionUnsupported);
    if (!reply) return std::unexpected(reply.error());
    DBusMessageIter it;
    if (!first_arg(reply->get(), it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
        return std::unexpected(sys::kAxFailure);
    std::size_t count = 0;
    DBusMessageIter a;
    dbus_message_iter_recurse(&it, &a);
    while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
        ++count;
        dbus_message_iter_next(&a);
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count && i < 64; ++i) {
        Message m = method(r.bus, r.path, "org.a11y.atspi.Action", "GetName");
        dbus_int32_t index = static_cast<dbus_int32_t>(i);
        if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID))
            return std::unexpected(sys::kAxFailure);
        auto name_reply = s_->call(r.bus, std::move(m), sys::kAxActionUnsupported);
        if (!name_reply) return std::unexpected(name_reply.error());
        std::string name;
        DBusMessageIter n;
        if (first_arg(name_reply->get(), n)) read_string(&n, name);
        names.push_back(std::move(name));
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
    Message m = method(r.bus, r.path, kProperties, "Set");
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

}  // namespace ovrin::linuxsys
