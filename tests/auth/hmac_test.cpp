#include "auth/hmac.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tenvar::auth {
namespace hmac_test {

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Known answers (RFC 4231, test case 2, and the empty key and message), in an
// order that switches keys and digests on one thread and comes back to each:
// a context kept from the call before must never leak into the next.
TEST(HmacTest, KnownAnswersWhateverCameBefore) {
    constexpr std::string_view kJefe = "Jefe";
    constexpr std::string_view kMessage = "what do ya want for nothing?";
    const std::string sha256 = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    const std::string sha384 =
        "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649";
    const std::string sha512 =
        "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
        "caeab1a34d4a6b4b636e070a38bce737";
    const std::string empty256 = "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";
    struct Case {
        HmacDigest digest;
        std::string_view key;
        std::string_view data;
        const std::string& hex;
    };
    const Case cases[] = {
        {HmacDigest::kSha256, kJefe, kMessage, sha256}, {HmacDigest::kSha256, kJefe, kMessage, sha256},
        {HmacDigest::kSha256, "", "", empty256},        {HmacDigest::kSha256, kJefe, kMessage, sha256},
        {HmacDigest::kSha384, kJefe, kMessage, sha384}, {HmacDigest::kSha512, kJefe, kMessage, sha512},
        {HmacDigest::kSha512, kJefe, kMessage, sha512}, {HmacDigest::kSha256, "", "", empty256},
        {HmacDigest::kSha256, "", "", empty256},        {HmacDigest::kSha384, kJefe, kMessage, sha384},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(ComputeHmac(c.digest, c.key, c.data)), c.hex) << c.key;
    EXPECT_TRUE(HmacMatches(HmacDigest::kSha256, kJefe, kMessage, ComputeHmac(HmacDigest::kSha256, kJefe, kMessage)));
    EXPECT_FALSE(HmacMatches(HmacDigest::kSha256, "Jeff", kMessage, ComputeHmac(HmacDigest::kSha256, kJefe, kMessage)));
}

}  // namespace hmac_test
}  // namespace tenvar::auth
