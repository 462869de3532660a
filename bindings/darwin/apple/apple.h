// The part of Apple's CoreFoundation, accessibility (ApplicationServices) and Quartz
// event and window services that DarwinSystem calls, declared from Apple's documented
// signatures so the binding also compiles where those frameworks do not exist. On macOS
// the real framework headers are used instead (see darwin/frameworks.h); here the
// functions are provided by a model of the frameworks that tests link in.
//
// Only what the binding uses is declared. Types keep Apple's names and the widths Apple
// documents for 64-bit processes, so the same source reads the same on both builds.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- CoreFoundation: base types, reference counting, identity ----
// https://developer.apple.com/documentation/corefoundation/cftype
// (CFRetain, CFRelease, CFGetTypeID, CFEqual, CFHash; the Create/Copy ownership rule:
// https://developer.apple.com/library/archive/documentation/CoreFoundation/Conceptual/CFMemoryMgmt/Concepts/Ownership.html)
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFBoolean* CFBooleanRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

extern const CFAllocatorRef kCFAllocatorDefault;

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFHashCode CFHash(CFTypeRef cf);

// ---- CoreFoundation: strings ----
// https://developer.apple.com/documentation/corefoundation/cfstring
// (CFStringCreateWithBytes, CFStringGetLength;
// https://developer.apple.com/documentation/corefoundation/cfstringgetbytes(_:_:_:_:_:_:_:_:):
// without a loss byte the conversion stops at the first character it cannot convert;
// https://developer.apple.com/documentation/corefoundation/cfstringgetcstringptr(_:_:):
// "NULL if the internal storage of theString does not allow this to be returned
// efficiently")
typedef uint32_t CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };

CFTypeID CFStringGetTypeID(void);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen);
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);

// ---- CoreFoundation: booleans and numbers ----
// https://developer.apple.com/documentation/corefoundation/cfboolean
// https://developer.apple.com/documentation/corefoundation/cfnumbergetvalue(_:_:_:)
// (on a lossy or out-of-range conversion it "passes back an approximate value ... and
// returns false")
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFTypeID CFBooleanGetTypeID(void);

typedef CFIndex CFNumberType;
enum { kCFNumberSInt64Type = 4, kCFNumberFloat64Type = 6 };
CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

// ---- CoreFoundation: arrays and dictionaries ----
// https://developer.apple.com/documentation/corefoundation/cfarray
// https://developer.apple.com/documentation/corefoundation/cfdictionary
// (values obtained through the Get functions are not owned by the caller)
typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

CFTypeID CFArrayGetTypeID(void);
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

CFTypeID CFDictionaryGetTypeID(void);
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value);

// ---- Accessibility: elements ----
// https://developer.apple.com/documentation/applicationservices/axuielement_h
// (AXIsProcessTrusted, AXUIElementCreateSystemWide, AXUIElementCreateApplication,
// AXUIElementCopyAttributeValue, AXUIElementCopyMultipleAttributeValues,
// AXUIElementSetAttributeValue, AXUIElementPerformAction, AXUIElementGetPid,
// AXUIElementSetMessagingTimeout, AXUIElementGetTypeID)
typedef int32_t AXError;
enum {
    kAXErrorSuccess = 0,
    kAXErrorFailure = -25200,
    kAXErrorIllegalArgument = -25201,
    kAXErrorInvalidUIElement = -25202,
    kAXErrorCannotComplete = -25204,
    kAXErrorAttributeUnsupported = -25205,
    kAXErrorActionUnsupported = -25206,
    kAXErrorAPIDisabled = -25211,
    kAXErrorNoValue = -25212,
};
typedef const struct __AXUIElement* AXUIElementRef;
typedef uint32_t AXCopyMultipleAttributeOptions;

Boolean AXIsProcessTrusted(void);
CFTypeID AXUIElementGetTypeID(void);
AXUIElementRef AXUIElementCreateSystemWide(void);
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value);
AXError AXUIElementCopyMultipleAttributeValues(AXUIElementRef element, CFArrayRef attributes,
                                               AXCopyMultipleAttributeOptions options, CFArrayRef* values);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value);
AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action);
AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid);
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds);

// ---- Accessibility: wrapped values ----
// https://developer.apple.com/documentation/applicationservices/axvalue_h
// (AXValueCreate, AXValueGetValue, AXValueGetTypeID; AXValueType)
typedef double CGFloat;
typedef struct {
    CGFloat x;
    CGFloat y;
} CGPoint;
typedef struct {
    CGFloat width;
    CGFloat height;
} CGSize;

typedef const struct __AXValue* AXValueRef;
typedef uint32_t AXValueType;
enum {
    kAXValueTypeIllegal = 0,
    kAXValueTypeCGPoint = 1,
    kAXValueTypeCGSize = 2,
    kAXValueTypeCGRect = 3,
    kAXValueTypeCFRange = 4,
    kAXValueTypeAXError = 5,
};
CFTypeID AXValueGetTypeID(void);
AXValueRef AXValueCreate(AXValueType theType, const void* valuePtr);
Boolean AXValueGetValue(AXValueRef value, AXValueType theType, void* valuePtr);

// ---- Quartz window services ----
// https://developer.apple.com/documentation/coregraphics/cgwindowlistcopywindowinfo(_:_:)
// (returns NULL outside a window-server session; the dictionary keys below)
typedef uint32_t CGWindowID;
typedef uint32_t CGWindowListOption;
enum { kCGWindowListOptionAll = 0 };
enum { kCGNullWindowID = 0 };
extern const CFStringRef kCGWindowOwnerPID;
extern const CFStringRef kCGWindowOwnerName;
extern const CFStringRef kCGWindowNumber;
extern const CFStringRef kCGWindowBounds;
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow);

// ---- Quartz event services ----
// https://developer.apple.com/documentation/coregraphics/quartz-event-services
// (CGEventSourceCreate, CGEventCreateMouseEvent, CGEventCreateKeyboardEvent,
// CGEventPost; and in particular
// https://developer.apple.com/documentation/coregraphics/cgeventcreatescrollwheelevent
// (variadic: up to two further wheels; units from CGScrollEventUnit),
// https://developer.apple.com/documentation/coregraphics/cgevent/setintegervaluefield(_:value:),
// https://developer.apple.com/documentation/coregraphics/cgeventsetflags,
// https://developer.apple.com/documentation/coregraphics/cgevent/keyboardsetunicodestring(stringlength:unicodestring:))
typedef struct __CGEventSource* CGEventSourceRef;
typedef struct __CGEvent* CGEventRef;
typedef int32_t CGEventSourceStateID;
enum { kCGEventSourceStateHIDSystemState = 1 };
typedef uint32_t CGEventType;
typedef uint32_t CGMouseButton;
typedef uint16_t CGKeyCode;
typedef uint32_t CGScrollEventUnit;
enum { kCGScrollEventUnitPixel = 0, kCGScrollEventUnitLine = 1 };
typedef uint32_t CGEventField;
typedef uint64_t CGEventFlags;
typedef uint32_t CGEventTapLocation;
enum { kCGHIDEventTap = 0 };

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units, uint32_t wheelCount,
                                         int32_t wheel1, ...);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

#ifdef __cplusplus
}
#endif
