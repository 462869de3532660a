// A page of the test program's one headless Chromium that a test fills with its own HTML,
// and the test's own connection to it for setting the page up and reading it back.
//
//   class MyTest : public ovrin::test::PageTest {};
//   TEST_F(MyTest, X) { load("<button>Go</button>"); auto v = eval("document.title"); }
//
// The start page is put back when a suite ends, so the other tests of the program find
// the page they expect.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "chromium.h"
#include "support/temp_home.h"
#include "web/connection.h"

namespace ovrin::test {

class PageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& chrome = Chromium::instance();
        if (!chrome.ok()) return;
        // Connecting caches the page's address under ~/.ovrin: keep that in a home of the
        // suite's own, not in the home of whoever runs the tests.
        home() = std::make_unique<TempHome>();
        auto conn = web::CdpConnection::connect(chrome.port());
        if (conn) connection() = *conn;
    }

    static void TearDownTestSuite() {
        if (connection()) navigate(Chromium::instance().page_url());
        connection().reset();
        home().reset();
    }

    void SetUp() override {
        auto& chrome = Chromium::instance();
        if (!chrome.ok()) GTEST_SKIP() << chrome.error();
        ASSERT_TRUE(connection()) << "no connection to Chromium on port " << chrome.port();
    }

    static std::unique_ptr<TempHome>& home() {
        static std::unique_ptr<TempHome> suite_home;
        return suite_home;
    }

    static std::shared_ptr<web::CdpConnection>& connection() {
        static std::shared_ptr<web::CdpConnection> conn;
        return conn;
    }
    web::CdpConnection& conn() { return *connection(); }
    std::uint16_t port() const { return Chromium::instance().port(); }

    // Opens a fresh document with this body (and optional head content) and waits until
    // it has loaded.
    void load(const std::string& body, const std::string& head = "") {
        static int counter = 0;
        const auto file = Chromium::instance().dir() / ("case-" + std::to_string(++counter) + ".html");
        {
            std::ofstream out(file);
            out << "<!doctype html><html><head><meta charset=\"utf-8\"><title>case</title>" << head
                << "</head><body>" << body << "</body></html>";
        }
        ASSERT_TRUE(navigate("file://" + file.string())) << "page did not load: " << file;
    }

    // The expression's value; fails the test on an evaluation error.
    web::json eval(const std::string& expression) {
        auto value = conn().evaluate(expression);
        EXPECT_TRUE(value) << expression << ": " << (value ? "" : value.error().message());
        return value ? *value : web::json();
    }

private:
    static bool navigate(const std::string& url) {
        web::json params = web::json::object();
        params["url"] = url;
        if (!connection()->send("Page.navigate", params)) return false;
        const web::json want = url;
        for (int i = 0; i < 100; ++i) {
            auto state = connection()->evaluate("[location.href, document.readyState]");
            if (state && state->is_array() && state->size() == 2 && (*state)[0] == want &&
                (*state)[1] == "complete") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

}  // namespace ovrin::test
