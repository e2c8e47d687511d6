/*
 * Checks that the token guard gives the right reason for each kind of failure. A table pairs a
 * token and a key with the expected reason; the tokens are literals, come from GenerateJWT, or are
 * signed by a helper that takes arbitrary header and claims text. Every case goes through
 * VerifyToken at one fixed time, so no result depends on the clock.
 */
#include "auth/refusal.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "auth/hmac.hpp"
#include "auth/jwt.hpp"
#include "support/base64url.hpp"

namespace tenvar::auth {
namespace refusal_test {

constexpr int64_t kNow = 1'700'000'000;
constexpr std::string_view kKey = "refusal-key";

std::string Signed(std::string_view header, std::string_view claims) {
    std::string input = EncodeBase64Url(header) + "." + EncodeBase64Url(claims);
    // The HMAC covers the encoded header, the dot and the encoded claims, so under kKey such a
    // token can fail only for what its header or claims say.
    return input + "." + EncodeBase64Url(ComputeHmac(HmacDigest::kSha256, kKey, input));
}

// The guard's real failures, each mapped to its reason.
TEST(GuardRefusalTest, EachFailureOfTheGuardHasItsReason) {
    const std::string good = GenerateJWT("ann", "user", kKey, kNow).value();
    using R = metrics::TokenRefusal;
    struct Case {
        std::string token;
        std::string_view key;
        R reason;
    } cases[] = {
        {"", kKey, R::kMalformed},
        {"a.b", kKey, R::kMalformed},
        {"bearer " + good, kKey, R::kMalformed},
        {"!!.e30.x", kKey, R::kMalformed},
        {Signed(R"({"typ":"JWT"})", R"({})"), kKey, R::kMalformed},
        {Signed(R"({"alg":"XX"})", R"({})"), kKey, R::kMalformed},
        {good.substr(0, good.size() - 2) + "AA", kKey, R::kBadSignature},
        {Signed(R"({"alg":"HS256"})", R"({"exp":1})"), kKey, R::kExpired},
        {Signed(R"({"alg":"HS256"})", R"({})"), "", R::kKeyNotConfigured},
        {Signed(R"({"alg":"none"})", R"({})"), kKey, R::kOther},
        {Signed(R"({"alg":"RS256"})", R"({})"), kKey, R::kOther},
        {Signed(R"({"alg":"HS256"})", R"({"nbf":99999999999})"), kKey, R::kOther},
    };
    for (const Case& c : cases) {
        // At this time an exp of 1 is long past and an nbf of 99999999999 is still ahead.
        GuardVerdict verified =
            VerifyToken(c.token, c.key, std::chrono::system_clock::time_point(std::chrono::seconds(kNow))).guard;
        ASSERT_FALSE(verified) << c.token;
        EXPECT_EQ(verified.error().reason, c.reason) << verified.error().text;
    }
}

}  // namespace refusal_test
}  // namespace tenvar::auth
