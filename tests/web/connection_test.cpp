#include <gtest/gtest.h>

#include "chromium.h"
#include "web/connection.h"

TEST(ChromiumHelper, StartsAndAnswers) {
    auto& chrome = ovrin::test::Chromium::instance();
    ASSERT_TRUE(chrome.ok()) << chrome.error();
    EXPECT_NE(chrome.port(), 0);
}
