// A model of Apple's CoreFoundation, accessibility and Quartz event and window services,
// implementing the functions the macOS binding calls over an in-memory desktop, so the
// binding runs on any host. The desktop is written in the simulated desktop's JSON form
// (apps with pid, name and a root element tree of "AX..." attributes, "children",
// "settable", "actions", "on_press", "no_batch"; "trusted"; "frontmost";
// "window_list"), so one desktop text can drive both.
//
// The model keeps Apple's ownership rules: what a Create or Copy function returns
// belongs to the caller. Every object handed out is counted until its last release;
// objects are never reused, so a release or use after the last one is caught and
// counted instead of touching freed memory.
//
// Beyond the desktop file's form: a text attribute may be given as {"utf16": [units...]}
// (to hold lone surrogates), the top-level "no_event_source": true makes event
// sources unavailable, and an app's "stalls": true makes every request of its elements
// (but the pid, which needs no request) wait out the messaging timeout and fail with
// kAXErrorCannotComplete, like an application that has stopped answering.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovrin::model {

// Replaces the desktop; frees every object of the previous one and clears the counts,
// the call counts and the posted events.
void load(std::string_view desktop_json);

struct Counts {
    long live = 0;           // objects handed out and not yet released for the last time
    long over_releases = 0;  // releases of an object already released for the last time
    long dead_uses = 0;      // any other call given such an object
    long bad_arguments = 0;  // calls given null or an object of the wrong kind
};
Counts counts();

// How many times the named framework function was called since load().
long calls(std::string_view function);

// The global messaging timeout in seconds (the framework's default until the
// system-wide element's is set).
float messaging_timeout();

// When false, CFStringGetCStringPtr always answers NULL (Apple allows it any time).
void set_c_string_fast_path(bool enabled);

// The desktop as it is now (set attributes and press effects applied).
nlohmann::json desktop();

// Posted events and accessibility changes, in the simulated desktop's event-log form:
// {"kind": "mouse"|"key"|"scroll"|"ax_set"|"ax_action", ...}.
std::vector<nlohmann::json> events();

}  // namespace ovrin::model
