// Error: the one error type every fallible operation returns, and Result<T>.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ovrin {

enum class ErrorKind {
    ElementNotFound,
    AmbiguousSelector,
    ActionNotSupported,
    PermissionDenied,
    ApplicationNotFound,
    PlatformError,
    UnsupportedPlatform,
    Timeout,
    Serialization,
    Io,
};

struct Error {
    ErrorKind kind = ErrorKind::PlatformError;
    std::string text;        // carried text (all kinds but AmbiguousSelector)
    std::size_t count = 0;   // AmbiguousSelector
    double seconds = 0;      // Timeout

    static Error element_not_found(std::string t) { return {ErrorKind::ElementNotFound, std::move(t)}; }
    static Error ambiguous(std::size_t n) { return {ErrorKind::AmbiguousSelector, {}, n}; }
    static Error action_not_supported(std::string t) { return {ErrorKind::ActionNotSupported, std::move(t)}; }
    static Error permission_denied(std::string t) { return {ErrorKind::PermissionDenied, std::move(t)}; }
    static Error app_not_found(std::string t) { return {ErrorKind::ApplicationNotFound, std::move(t)}; }
    static Error platform(std::string t) { return {ErrorKind::PlatformError, std::move(t)}; }
    static Error unsupported(std::string t) { return {ErrorKind::UnsupportedPlatform, std::move(t)}; }
    static Error timeout(double s, std::string t) { return {ErrorKind::Timeout, std::move(t), 0, s}; }
    static Error serialization(std::string t) { return {ErrorKind::Serialization, std::move(t)}; }
    static Error io(std::string t) { return {ErrorKind::Io, std::move(t)}; }

    // Machine-readable code, e.g. "element_not_found".
    std::string_view code() const;
    // Display text, e.g. "element not found: {}".
    std::string message() const;
    // Process exit status for this error: 2 for Timeout, 1 otherwise.
    int exit_status() const { return kind == ErrorKind::Timeout ? 2 : 1; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace ovrin

// TRY(expr): evaluates a Result; on error returns it from the enclosing
// function, otherwise yields the value. Keeps call sites flat.
#define OVRIN_CONCAT_(a, b) a##b
#define OVRIN_CONCAT(a, b) OVRIN_CONCAT_(a, b)
#define TRY(...)                                                                     \
    ({                                                                               \
        auto&& OVRIN_CONCAT(try_r_, __LINE__) = (__VA_ARGS__);                       \
        if (!OVRIN_CONCAT(try_r_, __LINE__))                                         \
            return ::std::unexpected(::std::move(OVRIN_CONCAT(try_r_, __LINE__)).error()); \
        ::std::move(OVRIN_CONCAT(try_r_, __LINE__)).value();                         \
    })
