// AtspiClient: this process's conversation with the accessibility bus. Whole subtrees
// are read with many requests in flight on one connection through the bus daemon (not
// one blocking round trip per attribute, and never a direct connection to an
// application: every such connection leaves a GTK application slower for good). Single
// requests (actions, setting a text) block.
//
// Applications are not trusted. The time spent waiting for one application's answers
// is bounded by the timeout, all its answers together, until it has answered all it was
// asked (a whole read, a single request); an application that used its time up, or once
// let a request time out, is not asked again until the next command starts
// (forgive_unanswered), so one frozen or slow application costs a command one timeout. An application's objects name
// objects of its own bus only, except an object that shows another program's objects
// (a socket): a child on another bus is taken only when that child names the object as
// its parent, as the program that really shows it there does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "linuxsys/atspi_answers.h"
#include "linuxsys/atspi_roles.h"
#include "native/system.h"

namespace ovrin::linuxsys {

// The object path of every application's root object.
inline constexpr std::string_view kRootPath = "/org/a11y/atspi/accessible/root";

// One object as a subtree read found it. Without `failure` the role, states and texts
// came back; the optional parts are missing when the object did not answer them (no
// Component, no Text, ...).
struct ObjectInfo {
    std::optional<sys::AxCode> failure;  // the object is gone (invalid element) or timed out
    std::uint32_t role = 0;
    StateSet states = 0;
    std::string name;
    std::string description;
    std::string accessible_id;
    std::optional<std::vector<ObjectRef>> children;
    std::optional<Extents> extents;       // screen coordinates
    std::optional<std::string> text;      // text roles only
    std::optional<double> value;          // value roles only
};

using ObjectMap = std::unordered_map<ObjectRef, ObjectInfo, ObjectRefHash>;

struct RegisteredApp {
    ObjectRef root;
    std::int32_t pid = 0;
    std::string name;  // what the application calls itself (its root's Name); may be empty
};

struct ClientOptions {
    // Bound on the time spent waiting for one application's answers, all the requests
    // of one read (or one single request) together.
    std::chrono::milliseconds timeout{10000};
    // Requests outstanding at once during a subtree read: enough that the application
    // always has requests waiting while this process takes in its answers. With 64, a
    // program on a busy machine sat idle between batches, and a read of 1,400 objects
    // took twice as long.
    std::size_t in_flight = 256;
    // Objects one subtree read takes at most; deeper objects are read when asked for.
    std::size_t node_budget = 50000;
    // Whether "visible" stands for "showing" (see shown() in toolkit_rules.h): their
    // places are asked for too.
    bool visible_is_shown = false;
};

class AtspiClient {
public:
    // Finds the accessibility bus (AT_SPI_BUS_ADDRESS, else the session bus's
    // accessibility service) and connects to it. Fails with a message that names what is
    // missing and what to start.
    static Result<AtspiClient> connect(const ClientOptions& options);

    AtspiClient(AtspiClient&&) noexcept;
    AtspiClient& operator=(AtspiClient&&) noexcept;
    ~AtspiClient();

    // The applications the registry lists, with their process ids (0 when unknown) and
    // names (asked once per application and remembered).
    sys::AxResult<std::vector<RegisteredApp>> applications();
    // The process behind a bus name (remembered).
    sys::AxResult<std::int32_t> pid_of(const std::string& bus);

    // Reads `root` and every object below it (each once, however often it is listed),
    // up to the node budget.
    ObjectMap read_subtree(const ObjectRef& root);
    // Reads several subtrees at once, the requests for all of them in flight together,
    // each up to the node budget.
    ObjectMap read_subtrees(const std::vector<ObjectRef>& roots);
    // Reads an application as a search for some of its objects looks at it: the role,
    // name, description, states and children of every object (its cache and its list,
    // two replies), and everything else only of the objects a search that picks by
    // `pick` needs (see AtspiClient::Read::search_needs): in full (`detailed`), or for
    // their place alone (`placed`); the others answer only for their role and
    // children. Nothing when the application
    // cannot be read so (no cache, no list, a list that does not fit the counts, an
    // object on another bus, a timeout): it is then read whole, as before.
    struct SearchRead {
        ObjectMap objects;
        std::unordered_set<ObjectRef, ObjectRefHash> detailed;
        std::unordered_set<ObjectRef, ObjectRefHash> placed;
    };
    using Pick = std::function<bool(std::uint32_t atspi_role, StateSet states)>;
    std::optional<SearchRead> read_for_search(const ObjectRef& app_root, const Pick& pick);

    // Single requests; the boolean is the application's own answer.
    sys::AxResult<std::vector<std::string>> action_names(const ObjectRef& r);
    sys::AxResult<bool> do_action(const ObjectRef& r, std::int32_t index);
    sys::AxResult<bool> set_text_contents(const ObjectRef& r, const std::string& text);
    sys::AxResult<void> set_current_value(const ObjectRef& r, double value);
    sys::AxResult<bool> grab_focus(const ObjectRef& r);
    sys::AxResult<bool> scroll_to(const ObjectRef& r);

    // True when this application once let a request time out, or used up its time.
    bool unresponsive(const std::string& bus) const;
    // A new command starts: applications that did not answer in time are asked again,
    // and every application has its whole time again (a program stopped for one read
    // answers once it is continued). The bus names of those that had not answered.
    std::vector<std::string> forgive_unanswered();

    // Change events. Once watched, every application is asked to send its events and
    // this client receives them; a client that lives for one command never asks (it
    // would only make every application send events to it). False when the bus or the
    // registry refused.
    bool watch_changes();
    // The changes received since the last call, taking in whatever has arrived. `all`
    // is set when too many came to keep: then anything may have changed.
    std::vector<Change> take_changes(bool& all);
    // One request that the application answers from its main loop, after everything it
    // was busy with: once answered, every event it sent before it has arrived. False
    // when it did not answer (it is gone, or frozen).
    bool sync(const std::string& bus);
    // Whether the application's toolkit sends an event for every change it makes to
    // what it shows (tried and tested for GTK 3 through its accessibility bridge); the
    // events of any other are not enough to keep its reads by. Asked once.
    bool announces_changes(const std::string& bus);

private:
    struct State;
    struct Read;
    explicit AtspiClient(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace ovrin::linuxsys
