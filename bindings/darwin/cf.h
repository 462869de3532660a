// CoreFoundation objects as C++ values: CfRef owns one reference and releases it exactly
// once; DarwinElement is the binding's element handle; the conversions turn attribute
// values into sys::Value and back. Internal to the binding (and its tests).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "darwin/frameworks.h"
#include "native/system.h"

namespace ovrin::sys::darwin {

// One owned reference to a CoreFoundation object (or null). Apple's Create/Copy rule
// decides how a reference is taken: `adopt` what a Create or Copy function returned,
// `retain` what a Get function lent.
template <class T>
class CfRef {
public:
    CfRef() = default;
    static CfRef adopt(T ref) {
        CfRef r;
        r.ref_ = ref;
        return r;
    }
    static CfRef retain(T ref) {
        if (ref) CFRetain(ref);
        return adopt(ref);
    }
    ~CfRef() { reset(); }
    CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CfRef& operator=(CfRef&& other) noexcept {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    CfRef(const CfRef&) = delete;
    CfRef& operator=(const CfRef&) = delete;

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // The out-parameter of a Copy function; whatever it writes is owned here.
    T* out() {
        reset();
        return &ref_;
    }
    void reset() {
        if (ref_) CFRelease(ref_);
        ref_ = nullptr;
    }
    // Hands the reference over to the caller, who now releases it.
    [[nodiscard]] T release() { return std::exchange(ref_, nullptr); }

private:
    T ref_ = nullptr;
};

// An accessibility element handle; never holds null (a null handle is a null Element).
class DarwinElement final : public ElementObject {
public:
    explicit DarwinElement(CfRef<AXUIElementRef> ref) : ref_(std::move(ref)) {}
    AXUIElementRef get() const { return ref_.get(); }

private:
    CfRef<AXUIElementRef> ref_;
};

// Wraps an owned reference; null gives the null Element.
Element element_of(CfRef<AXUIElementRef> ref);
// The handle inside an Element of this binding; null for null and for foreign elements.
AXUIElementRef ax_element(const Element& e);

// UTF-8 text as a CFString. Malformed UTF-8, which CoreFoundation refuses, is stored
// with U+FFFD in place of the bad bytes. Null only when allocation fails.
CfRef<CFStringRef> make_cf_string(std::string_view utf8);
// A CFString as UTF-8, at most kMaxTextBytes of it (cut at a character boundary). UTF-16
// units with no UTF-8 form (lone surrogates) become U+FFFD.
std::string string_from_cf(CFStringRef s);

// An attribute value (borrowed) as a Value: text, boolean, number, point, size, a list
// of elements (an array holding only elements, or one element alone), or OtherValue.
Value value_from_cf(CFTypeRef v);
// A Value as an attribute value to set: text, boolean (the true and false constants),
// point or size. Null for values no attribute here is set to (numbers, lists, other).
CfRef<CFTypeRef> value_to_cf(const Value& v);

}  // namespace ovrin::sys::darwin
