#include "core/error.h"

#include <fmt/format.h>

#include "core/text.h"

namespace ovrin {

std::string_view Error::code() const {
    switch (kind) {
        case ErrorKind::ElementNotFound: return "element_not_found";
        case ErrorKind::AmbiguousSelector: return "ambiguous_selector";
        case ErrorKind::ActionNotSupported: return "action_not_supported";
        case ErrorKind::PermissionDenied: return "permission_denied";
        case ErrorKind::ApplicationNotFound: return "application_not_found";
        case ErrorKind::PlatformError: return "platform_error";
        case ErrorKind::UnsupportedPlatform: return "unsupported_platform";
        case ErrorKind::Timeout: return "timeout";
        case ErrorKind::Serialization: return "serialization";
        case ErrorKind::Io: return "io";
    }
    return "platform_error";
}

std::string Error::message() const {
    switch (kind) {
        case ErrorKind::ElementNotFound: return "element not found: " + text;
        case ErrorKind::AmbiguousSelector:
            return fmt::format("ambiguous selector: found {} elements matching the query", count);
        case ErrorKind::ActionNotSupported: return "action not supported: " + text;
        case ErrorKind::PermissionDenied: return "accessibility permission denied: " + text;
        case ErrorKind::ApplicationNotFound: return "application not found: " + text;
        case ErrorKind::PlatformError: return "platform error: " + text;
        case ErrorKind::UnsupportedPlatform: return "unsupported platform: " + text;
        case ErrorKind::Timeout: return fmt::format("timeout after {}s: {}", format_number(seconds), text);
        case ErrorKind::Serialization: return "serialization error: " + text;
        case ErrorKind::Io: return "io error: " + text;
    }
    return "platform error: " + text;
}

}  // namespace ovrin
