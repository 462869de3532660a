// Apple's frameworks as this binding sees them: the real headers on macOS, our own
// declarations of the few functions used everywhere else, so the one source builds on
// every host (and is exercised on Linux against a model of the frameworks).
#pragma once

#ifdef __APPLE__
// Keeps the framework's debugging macros (check, verify, require) from taking over
// ordinary names in the code that follows.
#ifndef __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES
#define __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES 0
#endif
#include <ApplicationServices/ApplicationServices.h>
#else
#include "darwin/apple/apple.h"
#endif
