#include <gtest/gtest.h>

#include "web/detect.h"
