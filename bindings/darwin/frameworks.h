// Apple's frameworks as this binding sees them: the real headers on macOS, our own
// declarations of the few functions used everywhere else, so the one source builds on
// every host (and is exercised on Linux against a model of the frameworks).
#pragma once

#ifdef __APPLE__
#include <ApplicationServices/ApplicationServices.h>
#else
#include "darwin/apple/apple.h"
#endif
