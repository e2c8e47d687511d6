/*
 * Builds access tokens by hand, valid ones and ones bent in a single respect, and compares both
 * answers VerifyToken gives for each: the guard's verdict and the caller's name or error. The two
 * rule sets disagree on purpose in places, so each table row states both outcomes. Signatures are
 * made with OpenSSL directly and the clock is passed in as a fixed time, which keeps expected
 * results independent of the code under test and of the day. The last tests cover TokenText, which
 * takes the token out of a header value, and GenerateJWT, whose tokens are fed back to
 * VerifyToken.
 */
#include "auth/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "auth/hmac.hpp"
#include "models/missing.hpp"

namespace tenvar::auth {
namespace jwt_test {

using namespace std::chrono_literals;

constexpr std::string_view kKey = "k3y-for-tests";
// The time claims in the tables are chosen around this second: 1700000100 is 100 seconds ahead,
// 1699999999 is one second past. Changing it means changing them too.
constexpr int64_t kNow = 1'700'000'000;
constexpr std::string_view kHs256 = R"({"alg":"HS256","typ":"JWT"})";

// The cast is needed where the system clock ticks more coarsely than a nanosecond, since such a
// conversion is not implicit.
std::chrono::system_clock::time_point At(int64_t unix_seconds, std::chrono::nanoseconds after = 0ns) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(after);
}

// Python's urlsafe_b64encode, with or without its padding.
std::string B64(std::string_view bytes, bool padded = false) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // writes after them: 16 bytes need 4 * 6 + 1 = 25.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL, so this cuts it off; otherwise it would end up inside
    // the token.
    out.resize(static_cast<std::size_t>(n));
    // OpenSSL writes the standard alphabet; tokens use the URL-safe one, which differs in these
    // two characters.
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    if (!padded) {
        while (!out.empty() && out.back() == '=') out.pop_back();
    }
    return out;
}

// Calls OpenSSL rather than ComputeHmac, so a mistake in the project's own HMAC can't cancel
// itself out by appearing on both the signing and the checking side.
std::string Mac(const EVP_MD* md, std::string_view key, std::string_view data) {
    // Large enough for any digest; the length HMAC reports decides how much is returned, 32 bytes
    // for SHA-256 and 64 for SHA-512.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         mac, &size);
    return std::string(reinterpret_cast<char*>(mac), size);
}

// A token built by hand: any header and claims text, any digest or a fixed
// signature segment, padded segments or not.
struct Craft {
    std::string header{kHs256};
    // Expires 100 seconds after kNow, so an otherwise untouched Craft passes both rule sets.
    std::string claims = R"({"exp":1700000100,"username":"ann"})";
    // Not tied to the alg named in the header: a test that changes one must change the other,
    // unless the mismatch is what it wants.
    const EVP_MD* md = EVP_sha256();
    std::string key{kKey};
    bool pad_header = false;
    bool pad_claims = false;
    bool pad_signature = false;
    std::optional<std::string> signature;  // replaces the MAC segment

    // The MAC covers the segments as encoded, padding included. A token with a padded header or
    // padded claims is therefore correctly signed, and if it is refused, the padding is the
    // reason.
    std::string Token() const {
        std::string input = B64(header, pad_header) + "." + B64(claims, pad_claims);
        return input + "." + (signature ? *signature : B64(Mac(md, key, input), pad_signature));
    }
};

// Keeps the default header and key, so the signature is right and only the claims can cause a
// refusal.
Craft WithClaims(std::string claims) {
    Craft c;
    c.claims = std::move(claims);
    return c;
}
// Without a signature the token still gets a SHA-256 MAC under kKey, whatever alg the header
// names. An empty signature is not the same as none: it leaves the third segment empty but keeps
// its dot, so the token still has three segments.
Craft WithHeader(std::string header, std::optional<std::string> signature = std::nullopt) {
    Craft c;
    c.header = std::move(header);
    c.signature = std::move(signature);
    return c;
}

// A marker compared by equality in GuardAndReader, for failures where the exact wording is not
// pinned down.
constexpr std::string_view kAnyText = "<any failure>";

// One authorization header with the outcome expected from each rule set. The two are independent:
// a row may pass the guard and fail the reader, or the other way round.
struct Case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest demands.
    std::string name;
    std::string authorization;             // the header value; TokenText applies
    std::string_view guard;                // "" passes; kAnyText: fails with a parser or decoder message
    bool reader_passes;                    // the handlers' rules accept the token (whether or not it names a username)
    std::chrono::nanoseconds after = 0ns;  // now is kNow plus this
};

// Where the rule sets differ: padded segments, trailing text after the claims and an exp or nbf
// that is not a number pass the guard but not the reader, while an iat in the future stops only
// the guard. At the very second of exp the guard still passes and the reader already refuses.
std::vector<Case> Cases() {
    const std::string good = Craft{}.Token();
    Craft hs384;
    hs384.header = R"({"alg":"HS384","typ":"JWT"})";
    hs384.md = EVP_sha384();
    Craft hs512;
    hs512.header = R"({"alg":"HS512"})";
    hs512.md = EVP_sha512();
    // Each of these texts needs padding: 16, 37 and 32 bytes.
    Craft padded_header = WithHeader(R"({"alg":"HS256" })");
    // The default header is 27 bytes, a multiple of three, so padding it would change nothing;
    // that is why this one has an extra space.
    padded_header.pad_header = true;
    Craft padded_claims = WithClaims(R"({"exp":1700000100,"username":"annie"})");
    padded_claims.pad_claims = true;
    Craft padded_signature;
    padded_signature.pad_signature = true;
    // Wrong in two ways, to pin the order of checks: the guard must report the signature, not the
    // expiry.
    Craft expired_badly_signed = WithClaims(R"({"exp":1600000000,"username":"ann"})");
    expired_badly_signed.key = "another key";
    Craft wrong_key;
    wrong_key.key = "k3y-for-test";
    // The header still says HS256 but the MAC is the 64-byte SHA-512 one, so the comparison must
    // cope with unequal lengths.
    Craft mac_of_other_length;
    mac_of_other_length.md = EVP_sha512();
    // 32 bytes encode to 43 characters; dropping 3 leaves 40, a whole number of groups. The
    // segment stays valid base64, so the refusal comes from comparing the MAC and not from
    // decoding.
    std::string truncated_mac = good.substr(0, good.size() - 3);  // 30 of the 32 bytes

    // Fractions of exp are dropped: 1700000000.9 counts as 1700000000, which is already over for
    // the reader at kNow. An exp of 0 passes both rule sets, yet 0.5, which truncates to 0, is
    // refused by the reader. When several time claims fail, the guard reports nbf before iat and
    // iat before exp. Of duplicate claims the last one counts, even when it is of the wrong type.
    return {
        {"IssuedFormPasses", good, "", true},
        {"BearerPrefixIsRemoved", "Bearer " + good, "", true},
        {"Hs384Passes", hs384.Token(), "", true},
        {"Hs512Passes", hs512.Token(), "", true},
        {"LowerCaseBearer", "bearer " + good, "tokenstring should not contain 'bearer '", false},
        {"BearerTwice", "Bearer Bearer " + good, "tokenstring should not contain 'bearer '", false},
        {"BearerAlone", "Bearer ", "token contains an invalid number of segments", false},
        {"TwoSegments", good.substr(0, good.rfind('.')), "token contains an invalid number of segments", false},
        {"FourSegments", good + ".", "token contains an invalid number of segments", false},
        {"HeaderNotBase64", "e*J." + good.substr(good.find('.') + 1), "illegal base64 data at input byte 1", false},
        {"AlgNone", WithHeader(R"({"alg":"none","typ":"JWT"})", "").Token(), "'none' signature type is not allowed",
         false},
        {"AlgRs256", WithHeader(R"({"alg":"RS256"})", "c2ln").Token(), "key is of invalid type", false},
        {"AlgEs512", WithHeader(R"({"alg":"ES512"})", "c2ln").Token(), "key is of invalid type", false},
        {"AlgPs256", WithHeader(R"({"alg":"PS256"})", "c2ln").Token(), "key is invalid", false},
        {"AlgRs256SignatureNotBase64", WithHeader(R"({"alg":"RS256"})", "c2l*").Token(),
         "illegal base64 data at input byte 3", false},
        {"AlgUnknown", WithHeader(R"({"alg":"HS257"})").Token(), "signing method (alg) is unavailable.", false},
        {"AlgEdDsaUnknownToGuard", WithHeader(R"({"alg":"EdDSA"})", "c2ln").Token(),
         "signing method (alg) is unavailable.", false},
        {"AlgMissing", WithHeader(R"({"typ":"JWT"})").Token(), "signing method (alg) is unspecified.", false},
        {"AlgNotText", WithHeader(R"({"alg":256})").Token(), "signing method (alg) is unspecified.", false},
        {"HeaderNull", WithHeader("null").Token(), "signing method (alg) is unspecified.", false},
        {"HeaderWithTrailingText", WithHeader(R"({"alg":"HS256"} {})").Token(), kAnyText, false},
        {"HeaderArray", WithHeader(R"(["HS256"])").Token(), kAnyText, false},
        {"ClaimsWithTrailingText", WithClaims(R"({"username":"ann"}garbage)").Token(), "", false},
        {"ClaimsNull", WithClaims("null").Token(), "", true},
        {"ClaimsArray", WithClaims(R"([{"username":"ann"}])").Token(), kAnyText, false},
        {"ClaimsNotJson", WithClaims("username=ann").Token(), kAnyText, false},
        {"PaddedHeader", padded_header.Token(), "", false},
        {"PaddedClaims", padded_claims.Token(), "", false},
        {"PaddedSignature", padded_signature.Token(), "", false},
        {"WrongKey", wrong_key.Token(), "signature is invalid", false},
        {"MacTruncated", truncated_mac, "signature is invalid", false},
        {"MacOfAnotherLength", mac_of_other_length.Token(), "signature is invalid", false},
        {"ExpiredAndBadlySigned", expired_badly_signed.Token(), "signature is invalid", false},
        {"Expired", WithClaims(R"({"exp":1699999999,"username":"ann"})").Token(), "Token is expired", false},
        {"LastSecondOfLife", WithClaims(R"({"exp":1700000000,"username":"ann"})").Token(), "", false},
        {"LastNanosecondBeforeExp", WithClaims(R"({"exp":1700000001,"username":"ann"})").Token(), "", true,
         999'999'999ns},
        {"ExpFractionDropped", WithClaims(R"({"exp":1700000000.9,"username":"ann"})").Token(), "", false},
        {"NoExpNeverExpires", WithClaims(R"({"username":"ann"})").Token(), "", true},
        {"ExpZero", WithClaims(R"({"exp":0,"username":"ann"})").Token(), "", true},
        {"ExpBelowOneTruncatesToZero", WithClaims(R"({"exp":0.5,"username":"ann"})").Token(), "", false},
        {"ExpAsText", WithClaims(R"({"exp":"1","username":"ann"})").Token(), "", false},
        {"ExpAsNull", WithClaims(R"({"exp":null,"username":"ann"})").Token(), "", false},
        {"IatInFuture", WithClaims(R"({"iat":1700000001,"username":"ann"})").Token(), "Token used before issued", true},
        {"IatAsTextIgnored", WithClaims(R"({"iat":"soon","username":"ann"})").Token(), "", true},
        {"NbfInFuture", WithClaims(R"({"nbf":1700000001,"username":"ann"})").Token(), "Token is not valid yet", false},
        {"NbfNow", WithClaims(R"({"nbf":1700000000,"username":"ann"})").Token(), "", true},
        {"NbfAsText", WithClaims(R"({"nbf":"1","username":"ann"})").Token(), "", false},
        {"ExpAndIatFailIatReported", WithClaims(R"({"exp":1,"iat":1800000000})").Token(), "Token used before issued",
         false},
        {"AllTimeClaimsFailNbfReported", WithClaims(R"({"exp":1,"iat":1800000000,"nbf":1800000000})").Token(),
         "Token is not valid yet", false},
        {"NoUsername", WithClaims(R"({"exp":1700000100})").Token(), "", true},
        {"DuplicateExpLastCounts", WithClaims(R"({"exp":1,"exp":1700000100,"username":"ann"})").Token(), "", true},
        {"DuplicateExpTextLastCounts", WithClaims(R"({"exp":1,"exp":"later","username":"ann"})").Token(), "", false},
        {"ExpAsObject", WithClaims(R"({"exp":{"at":1},"username":"ann"})").Token(), "", false},
        {"NestedExpIsNoClaim", WithClaims(R"({"in":{"exp":1},"list":[{"exp":1}],"username":"ann"})").Token(), "", true},
        {"ClaimsNumber", WithClaims("42").Token(), "token claims must be a JSON object", false},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace;
// failures then show the row's name and header value.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ": " << c.authorization; }

// Used by the TEST_P below only. Its instances run as the suite Tokens/TokenRules, so the plain
// TEST(TokenRules, ...) cases, which don't use this class, form a separate suite.
class TokenRules : public ::testing::TestWithParam<Case> {};

TEST_P(TokenRules, GuardAndReader) {
    const Case& c = GetParam();
    const std::string token = TokenText(c.authorization);

    // One call gives both answers, so they are checked for the same token at the same instant.
    TokenVerdict verdict = VerifyToken(token, kKey, At(kNow, c.after));
    const GuardVerdict& guard = verdict.guard;
    if (c.guard.empty()) {
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // reached on a verdict that holds none.
        EXPECT_TRUE(guard.has_value()) << guard.error().text;
    } else if (c.guard == kAnyText) {
        // ASSERT, not EXPECT: the next line reads the error, which exists only if the guard
        // refused.
        ASSERT_FALSE(guard.has_value());
        EXPECT_FALSE(guard.error().text.empty());
    } else {
        ASSERT_FALSE(guard.has_value());
        EXPECT_EQ(guard.error().text, c.guard);
    }

    const Result<std::string>& caller = verdict.caller;
    if (c.reader_passes) {
        // A missing username counts as acceptance here: the token obeyed the reader's rules but
        // names nobody, as in NoUsername and ClaimsNull.
        EXPECT_TRUE(caller || caller.error().IsNotFound(models::missing::kUser)) << caller.error().text;
    } else {
        ASSERT_FALSE(caller.has_value()) << *caller;
        // The kind separates a refused token from an accepted one without a username, which
        // reports not found.
        EXPECT_EQ(caller.error().kind, Error::Kind::kInvalidInput) << caller.error().text;
    }
}

INSTANTIATE_TEST_SUITE_P(Tokens, TokenRules, ::testing::ValuesIn(Cases()), [](const auto& info) {
    return info.param.name;
});

// The caller is the last top-level `username` claim when it is a text (the
// empty text included); a good token without one names nobody.
TEST(TokenRules, CallerIsTheUsernameClaim) {
    const struct {
        std::string_view claims;
        // An empty text differs from none: the claims with "username":"" must yield a caller whose
        // name is empty.
        std::optional<std::string_view> username;  // none: not found
    } cases[] = {
        {R"({"username":"ann","role":7})", "ann"},
        {R"({"username":""})", ""},
        {R"({"username":"a<b>\u0026c \u00e9"})", "a<b>&c \u00e9"},
        {R"({"user\u006eame":"ann"})", "ann"},
        {R"({"username":"first","username":"last"})", "last"},
        {R"({"username":"ann","username":7})", std::nullopt},
        {R"({"username":7})", std::nullopt},
        {R"({"username":null})", std::nullopt},
        {R"({"username":["ann"]})", std::nullopt},
        {R"({"in":{"username":"ann"}})", std::nullopt},
        {R"({})", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        TokenVerdict verdict = VerifyToken(WithClaims(std::string(c.claims)).Token(), kKey, At(kNow));
        // The guard passes every row, so a missing or mistyped username is a matter for the
        // caller's result alone.
        EXPECT_TRUE(verdict.guard.has_value()) << c.claims;
        if (c.username) {
            ASSERT_TRUE(verdict.caller.has_value()) << c.claims << ": " << verdict.caller.error().text;
            EXPECT_EQ(*verdict.caller, *c.username) << c.claims;
        } else {
            ASSERT_FALSE(verdict.caller.has_value()) << c.claims << ": " << *verdict.caller;
            EXPECT_TRUE(verdict.caller.error().IsNotFound(models::missing::kUser)) << c.claims;
        }
    }
}

// Both rule sets are applied in one reading of the token: one MAC for any
// token that gets as far as its signature, none for one refused before.
TEST(TokenRules, OneMacPerVerification) {
    // Passes the guard and fails the reader, yet still costs one MAC: the second rule set must not
    // compute its own.
    Craft padded;
    padded.pad_signature = true;
    Craft wrong_key;
    wrong_key.key = "another key";
    const struct {
        std::string token;
        uint64_t macs;
    } cases[] = {
        {Craft{}.Token(), 1},
        {padded.Token(), 1},
        {wrong_key.Token(), 1},
        {WithClaims(R"({"iat":1800000000,"username":"ann"})").Token(), 1},
        {"a.b", 0},
        {WithHeader(R"({"alg":"RS256"})", "c2ln").Token(), 0},
    };
    for (const auto& c : cases) {
        // The counter runs on across calls, so only the difference matters. The tokens were all
        // built when the array was initialised, which leaves VerifyToken alone between the two
        // readings.
        const uint64_t before = HmacComputations();
        (void)VerifyToken(c.token, kKey, At(kNow));
        EXPECT_EQ(HmacComputations() - before, c.macs) << c.token;
    }
}

// The guard reads the claims' first JSON value as reading one value from a
// stream does, failure messages included, whichever header the token has.
TEST(TokenRules, GuardFailsUnreadableClaimsWithTheMessageOfAStreamRead) {
    for (std::string_view header : {kHs256, std::string_view(R"({"alg":"HS256"})")}) {
        for (std::string_view text :
             {"username=ann", "", "{", R"({"exp":1,})", "[1,2", R"({"a":tru})", "\"open", "1e999"}) {
            // The expected text is taken from the JSON library itself at run time, so the test
            // doesn't depend on the wording of one release.
            std::string expected;
            try {
                std::istringstream in{std::string(text)};
                nlohmann::json value;
                in >> value;
            } catch (const nlohmann::json::exception& e) {
                // The library's messages start with an identifier such as
                // "[json.exception.parse_error.101] "; everything through the first "] " is cut,
                // as the guard reports the text without it. The base exception type is caught
                // because 1e999 fails as out of range, not as a parse error.
                expected = e.what();
                expected.erase(0, expected.find("] ") + 2);
            }
            // Makes sure the stream read really failed; a text that parses would leave nothing to
            // compare with.
            ASSERT_FALSE(expected.empty()) << text;
            Craft craft = WithClaims(std::string(text));
            craft.header = std::string(header);
            GuardVerdict guard = VerifyToken(craft.Token(), kKey, At(kNow)).guard;
            ASSERT_FALSE(guard.has_value()) << text;
            EXPECT_EQ(guard.error().text, expected) << header << " " << text;
        }
    }
}

// The forged token is signed with the empty key, so its MAC would match if the check were made. An
// unset key must therefore be refused outright, for a genuine token as well.
TEST(TokenRules, EmptyKeyPassesNothing) {
    Craft forged;
    forged.key = "";
    for (const std::string& token : {forged.Token(), Craft{}.Token()}) {
        TokenVerdict verdict = VerifyToken(token, "", At(kNow));
        ASSERT_FALSE(verdict.guard.has_value());
        EXPECT_EQ(verdict.guard.error().text, "token signing key is not configured");
        EXPECT_FALSE(verdict.caller.has_value());
    }
}

struct TokenTextCase {
    std::string_view authorization;
    std::string_view token;
};

// The space belongs to what is removed: "Bearer  abc " keeps its second space, and "xBearer abc"
// becomes "xabc". The match is case-sensitive.
TEST(TokenText, RemovesTheFirstBearerOnceWhereverItStands) {
    const TokenTextCase cases[] = {
        {"Bearer abc", "abc"},        {"abc", "abc"},
        {"Bearer  abc ", " abc "},    {"Bearer Bearer abc", "Bearer abc"},
        {"bearer abc", "bearer abc"}, {"xBearer abc", "xabc"},
        {"BEARER abc", "BEARER abc"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TokenText(c.authorization), c.token) << c.authorization;
}

// Pins the order of the claims, the escaping of <, > and &, and the lifetime: 1700086400 -
// 1700000000 is 86400 seconds, one day.
TEST(GenerateJWT, ExactBytesForFixedClockAndKey) {
    auto token = GenerateJWT("a<b>&c", "user", kKey, kNow);
    ASSERT_TRUE(token.has_value()) << token.error().text;
    // {"alg":"HS256","typ":"JWT"} . {"exp":1700086400,"username":"a\u003cb\u003e\u0026c"} . HMAC-SHA256
    EXPECT_EQ(*token,
              "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
              "eyJleHAiOjE3MDAwODY0MDAsInVzZXJuYW1lIjoiYVx1MDAzY2JcdTAwM2VcdTAwMjZjIn0."
              "HhIb4-Md_dANiZpWy8p7h9l-HQrjjZQoQ03dVza200E");

    // At exp itself the guard still passes, but the reader needs a moment before it, hence the
    // nanosecond less in the next call.
    EXPECT_TRUE(VerifyToken(*token, kKey, At(kNow + kTokenLifetimeSeconds)).guard.has_value());
    TokenVerdict verdict = VerifyToken(*token, kKey, At(kNow + kTokenLifetimeSeconds, -1ns));
    ASSERT_TRUE(verdict.caller.has_value()) << verdict.caller.error().text;
    EXPECT_EQ(*verdict.caller, "a<b>&c");
}

// The role is not among the claims, so it can't be read back from a token; name, key and second
// alone decide the bytes.
TEST(GenerateJWT, SameSecondSameTokenWhateverTheRole) {
    auto as_user = GenerateJWT("ann", "user", kKey, kNow);
    auto as_admin = GenerateJWT("ann", "admin", kKey, kNow);
    ASSERT_TRUE(as_user.has_value() && as_admin.has_value());
    EXPECT_EQ(*as_user, *as_admin);
    EXPECT_NE(*as_user, *GenerateJWT("ann", "user", kKey, kNow + 1));
}

// No issue time is passed. The check at kNow still works for a token issued later, because the
// claims hold no iat or nbf that could lie in the future.
TEST(GenerateJWT, ATokenPassesOnlyWithItsOwnKey) {
    auto first = GenerateJWT("ann", "user", "first");
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(VerifyToken(*first, "first", At(kNow)).guard.has_value());
    EXPECT_FALSE(VerifyToken(*first, "second", At(kNow)).guard.has_value());
}

// Issuing fails with the same text as verifying does, so an unset key never yields a token signed
// with nothing.
TEST(GenerateJWT, RefusesWithoutKey) {
    auto token = GenerateJWT("ann", "user", "", kNow);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().text, "token signing key is not configured");
}

}  // namespace jwt_test
}  // namespace tenvar::auth
