// DesktopServices: what ovrin asks of the desktop beyond its accessibility tree and
// input — bringing applications forward, starting and quitting them, screen captures,
// the clipboard and the process list. Typed calls, so that each binding carries them out
// in its own way (tools on macOS, EWMH and /proc on X11, the simulated desktop's
// file) and nobody ever parses a command line back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::sys {

// Why a service call failed. The caller words the user's message; the binding only says
// whether the service could be asked at all and why not.
struct ServiceFailure {
    // True when the service could not be asked (its tool would not start, no display):
    // `reason` is the system's error text. False when it was asked and said no (an
    // unknown application, a capture that could not be written): `reason` is its
    // one-line answer, possibly empty.
    bool unavailable = false;
    std::string reason;
};

template <class T>
using ServiceResult = std::expected<T, ServiceFailure>;

// One running process, as the system lists it.
struct ProcessInfo {
    std::uint32_t pid = 0;
    std::uint32_t uid = 0;
    // The program as the system names it: a base name, or the whole path where the
    // system prints one (macOS); on Linux cut to 15 bytes, as the kernel keeps it.
    std::string executable;
    // The command line's words, the program first (split at spaces where the system
    // gives them joined).
    std::vector<std::string> arguments;
};

class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Brings the named application to the front. A binding may start it when it is not
    // running, but only from what the desktop registers as an application (a key sent
    // "to" an application must never run a program that merely has that name).
    [[nodiscard]] virtual ServiceResult<void> activate(std::string_view app) = 0;
    // Asks the named application to quit.
    [[nodiscard]] virtual ServiceResult<void> quit(std::string_view app) = 0;
    // The name of the application in front; empty when there is none.
    [[nodiscard]] virtual ServiceResult<std::string> frontmost() = 0;
    // Brings the named application forward, starting it when needed. Refused (not
    // unavailable) when no application of that name exists.
    [[nodiscard]] virtual ServiceResult<void> open(std::string_view app) = 0;
    // Writes a PNG of the whole screen, or of one window (its window-list number), to
    // `path`.
    [[nodiscard]] virtual ServiceResult<void> capture(const std::string& path,
                                                      std::optional<std::uint32_t> window) = 0;
    [[nodiscard]] virtual ServiceResult<void> set_clipboard(std::string_view text) = 0;
    [[nodiscard]] virtual ServiceResult<std::string> clipboard() = 0;
    // Every process the system lists, in its order.
    [[nodiscard]] virtual ServiceResult<std::vector<ProcessInfo>> processes() = 0;
    // What the desktop lets this program do, one line per ability ("Keyboard:
    // available"), each missing one naming what to enable. Empty where the
    // accessibility permission alone says it (macOS, X11).
    [[nodiscard]] virtual std::vector<std::string> abilities() { return {}; }
};

}  // namespace ovrin::sys
