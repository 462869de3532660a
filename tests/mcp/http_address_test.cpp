// What `--http` accepts: loopback unless an address is given, addresses only (nothing is
// looked up), ports in range; and the base64 the screenshot tool sends images in.
#include <gtest/gtest.h>

#include "cli/mcp/http.h"
#include "cli/mcp/tools.h"

namespace ovrin::cli::mcp {
namespace {

TEST(ListenAddress, LoopbackUnlessAnAddressIsGiven) {
    struct Case {
        const char* text;
        const char* address;
        unsigned port;
    };
    for (const Case& c : {Case{"8765", "127.0.0.1", 8765}, Case{":0", "127.0.0.1", 0},
                          Case{"10.213.1.2:80", "10.213.1.2", 80}, Case{"0.0.0.0:65535", "0.0.0.0", 65535},
                          Case{"[::1]:9000", "::1", 9000}}) {
        auto parsed = parse_listen_address(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->first, c.address) << c.text;
        EXPECT_EQ(parsed->second, c.port) << c.text;
    }
    for (const char* bad : {"", ":", "65536", "-1", "localhost:80", "example.com:80", "1.2.3.4:", "80x", "[::1]"}) {
        auto parsed = parse_listen_address(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_NE(parsed.error().find("--http"), std::string::npos) << parsed.error();
    }
}

TEST(Base64, EncodesEveryTailLength) {
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Tokens, AreLongAndFresh) {
    const std::string a = new_token(), b = new_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ovrin::cli::mcp
