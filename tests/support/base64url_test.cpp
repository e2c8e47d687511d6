/*
 * Checks URL-safe base64 in both directions: decoding under two padding rules, the error text for
 * a bad byte, and encoding followed by decoding.
 */
#include "support/base64url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tenvar {
namespace base64url_test {

// Holds one input and the bytes expected from it under each padding rule.
struct DecodeCase {
    std::string_view text;
    std::optional<std::string_view> optional_padding;  // nullopt: fails
    std::optional<std::string_view> no_padding;
};

TEST(DecodeBase64Url, PaddingRules) {
    // In "YR" the letters stand for 24 and 17, or 011000 010001; the first eight bits are "a" and
    // the remaining 0001 is dropped.
    const DecodeCase cases[] = {
        {"", "", ""},
        {"YQ", "a", "a"},
        {"YQ=", "a", std::nullopt},  // completed to "YQ=="
        {"YQ==", "a", std::nullopt},
        {"YWI", "ab", "ab"},
        {"YWI=", "ab", std::nullopt},
        {"YWJj", "abc", "abc"},
        {"Y", std::nullopt, std::nullopt},  // a lone character holds no byte
        {"YQ===", std::nullopt, std::nullopt},
        {"YWJj=", std::nullopt, std::nullopt},
        {"YQ==YQ==", std::nullopt, std::nullopt},
        {"=", std::nullopt, std::nullopt},
        {"-_8", "\xfb\xff", "\xfb\xff"},      // the URL-safe alphabet
        {"+/8", std::nullopt, std::nullopt},  // the standard one is not
        {"YR", "a", "a"},                     // unused low bits are ignored
    };
    for (const auto& c : cases) {
        auto optional = DecodeBase64Url(c.text, Base64Padding::kOptional);
        auto forbidden = DecodeBase64Url(c.text, Base64Padding::kForbidden);
        // A decoding error is turned into nullopt, so success and failure can be compared with the
        // table in one step.
        EXPECT_EQ(optional ? std::optional<std::string>(*optional) : std::nullopt, c.optional_padding) << c.text;
        EXPECT_EQ(forbidden ? std::optional<std::string>(*forbidden) : std::nullopt, c.no_padding) << c.text;
    }
}

TEST(DecodeBase64Url, NamesTheOffendingByte) {
    // Offsets count from zero: "YWJj" fills 0 to 3, so the space is byte 4.
    auto bad = DecodeBase64Url("YWJj Y", Base64Padding::kOptional);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text, "illegal base64 data at input byte 4");
}

TEST(EncodeBase64Url, RoundTripsEveryLengthWithoutPadding) {
    std::string bytes;
    // Lengths 0 to 69 cover each remainder modulo 3, and so each shape of the last group.
    for (int i = 0; i < 70; ++i) {
        std::string text = EncodeBase64Url(bytes);
        EXPECT_EQ(text.find('='), std::string::npos);
        // A failed decode yields a marker text and shows up as a mismatch.
        EXPECT_EQ(DecodeBase64Url(text, Base64Padding::kForbidden).value_or("<failed>"), bytes);
        bytes.push_back(static_cast<char>(i * 37 + 200));
    }
    EXPECT_EQ(EncodeBase64Url("\xfb\xff"), "-_8");
}

}  // namespace base64url_test
}  // namespace tenvar
