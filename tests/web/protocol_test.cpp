#include <gtest/gtest.h>

#include "web/protocol.h"
