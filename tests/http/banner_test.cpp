/*
 * Compares the banner for fixed arguments with its full text, so that a shift in padding, order or
 * border fails, and then looks for the colour codes at the places where they begin and end.
 */
#include "http/detail/banner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tenvar::http::detail {
namespace banner_test {

TEST(BannerTest, FramesNameAddressAndFiguresCentred) {
    const std::string expected =
        "\n"
        "┌──────────────────────────────────────────────────────────────┐\n"
        "│                        tenvar v0.1.0                         │\n"
        "│                    http://127.0.0.1:8080                     │\n"
        "│            (bound on host 0.0.0.0 and port 8080)             │\n"
        "│                                                              │\n"
        "│  Handlers ................ 42  Processes ................ 1  │\n"
        "│  Prefork ........... Disabled  PID ................... 4242  │\n"
        "└──────────────────────────────────────────────────────────────┘\n";
    EXPECT_EQ(BannerText("0.0.0.0", 8080, 42, 4242, false), expected);
}

TEST(BannerTest, ColourWrapsTheFrameAndTheName) {
    std::string text = BannerText("0.0.0.0", 8080, 42, 4242, true);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("\n\x1b[90m┌", 0), 0u) << text;
    EXPECT_NE(text.find("\x1b[1;36mtenvar v0.1.0\x1b[0m"), std::string::npos) << text;
    EXPECT_NE(text.find("┘\x1b[0m\n"), std::string::npos) << text;
}

}  // namespace banner_test
}  // namespace tenvar::http::detail
