/*
 * Checks how far a request carrying a JWT gets: refused by the guard, refused by the deletion
 * handler's own token reader, or let through to the store. Tokens are assembled by hand, so the
 * header, claims, key and signature can each be wrong independently of the others. They are sent
 * in a PUT to the deletion route while standard error is captured, and the status, body and logged
 * reason are then compared together. The account "ghost" named in the tokens is not in the
 * fixture's app, so a request that passes both checks ends in the store's error and deletes
 * nothing. Further tests cover unserved paths, a CORS preflight and an app without a signing key.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "auth/hmac.hpp"
#include "support/base64url.hpp"
#include "support/capture.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace guard_e2e_test {

// This body comes with a 403 from the handler, after the guard has passed the token; the two below
// come with the guard's 401. They are compared as whole strings, so a change in wording or spacing
// fails the tests.
constexpr std::string_view kNotYours = R"({"error":"the token does not belong to this account"})";
constexpr std::string_view kMissing = R"({"error":"Missing JWT token"})";
constexpr std::string_view kInvalid = R"({"error":"Invalid JWT token"})";

// Rounds down to whole seconds, the unit of the exp and iat claims.
int64_t NowUnix() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Appends '=' until the length is a multiple of four: 58 characters become 60, while 60 stay as
// they are.
std::string Padded(std::string segment) {
    while (segment.size() % 4 != 0) segment += '=';
    return segment;
}

constexpr std::string_view kHs256 = R"({"alg":"HS256","typ":"JWT"})";

// A token built by hand: any header and claims, any of the HMAC digests and
// keys, or a fixed signature segment; padded segments on request.
struct Craft {
    std::string header{kHs256};
    std::string claims;
    auth::HmacDigest digest = auth::HmacDigest::kSha256;
    std::string key = TestApp::kTestKey;
    // Unset means the signature is computed; an empty string is still a given signature and yields
    // a token that ends in a dot.
    std::optional<std::string> signature;
    bool padded = false;

    // Builds header.claims.signature. Header and claims are encoded as given, without being
    // parsed, so malformed or contradictory ones can be sent too.
    std::string Token() const {
        std::string h = EncodeBase64Url(header), c = EncodeBase64Url(claims);
        if (padded) {
            h = Padded(h);
            c = Padded(c);
        }
        // The digest covers the segments as they are sent, padding included, so a padded token
        // still carries a matching signature.
        const std::string input = h + "." + c;
        std::string s = signature ? *signature : EncodeBase64Url(auth::ComputeHmac(digest, key, input));
        return input + "." + (padded ? Padded(s) : s);
    }
};

std::string Signed(std::string claims, std::string key = TestApp::kTestKey) {
    Craft c;
    c.claims = std::move(claims);
    c.key = std::move(key);
    return c.Token();
}

// The alg named in the header and the digest used to sign are independent: a caller who wants a
// valid HS384 token must pass kSha384 as well.
std::string WithHeader(std::string header,
                       std::string claims,
                       auth::HmacDigest digest = auth::HmacDigest::kSha256,
                       std::optional<std::string> signature = std::nullopt) {
    Craft c;
    c.header = std::move(header);
    c.claims = std::move(claims);
    c.digest = digest;
    c.signature = std::move(signature);
    return c.Token();
}

// The extra text is pasted in as it stands, so it must begin with a comma: Claims(100,
// R"(,"x":1)") gives {"exp":100,"x":1,"username":"ghost"}.
std::string Claims(int64_t exp, std::string_view extra = "") {
    return R"({"exp":)" + std::to_string(exp) + std::string(extra) + R"(,"username":"ghost"})";
}

// How far a request gets: the guard answers it, the token reader of the
// deletion handler refuses it (403), or both pass and the store finds no
// account "ghost" (500).
enum class Outcome { kMissing, kRefused, kReaderRefuses, kPasses };

struct Answer {
    HttpResponse response;
    std::string err;  // standard error while the request ran
};

class GuardTest : public ::testing::Test {
  protected:
    Answer DeleteGhost(const std::optional<std::string>& authorization, std::string_view header = "Authorization") {
        return DeleteGhostOn(app_, authorization, header);
    }
    // Takes the app as a parameter so that a test can aim the same request at an app configured
    // differently from the fixture's.
    static Answer DeleteGhostOn(TestApp& app,
                                const std::optional<std::string>& authorization,
                                std::string_view header = "Authorization") {
        HeaderList headers{{"Content-Type", "application/json"}};
        if (authorization) headers.emplace_back(std::string(header), *authorization);
        // Capturing has to begin before the request, or the guard's log line would be missed.
        CaptureFd err(2);
        HttpResponse r = app.Request("PUT", "/tenvar/users/delete", R"({"username":"ghost"})", headers);
        return {r, err.Text()};
    }

    TestApp app_;
};

// The one dated line of the guard, or "" when it logged none.
std::string GuardLogText(const std::string& err) {
    // Group 1 ties the date to the start of a line; group 2 is the reason after the "JWT Error: "
    // prefix, up to the end of that line.
    static const std::regex line(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} JWT Error: ([^\n]*)\n)");
    std::smatch m;
    if (!std::regex_search(err, m, line)) return "";
    return m[2];
}

// Checks status, body and log together, since several causes share one answer: a bad signature and
// an expired token both give 401 with the same body and differ only in the logged reason.
void ExpectOutcome(const std::string& name, const Answer& a, Outcome outcome, std::string_view log) {
    const HttpResponse& r = a.response;
    switch (outcome) {
        case Outcome::kMissing:
            EXPECT_EQ(r.status, 401) << name;
            EXPECT_EQ(r.body, kMissing) << name;
            break;
        case Outcome::kRefused:
            EXPECT_EQ(r.status, 401) << name;
            EXPECT_EQ(r.body, kInvalid) << name;
            EXPECT_EQ(r.Header("Content-Type"), "application/json") << name;
            break;
        case Outcome::kReaderRefuses:
            EXPECT_EQ(r.status, 403) << name;
            EXPECT_EQ(r.body, kNotYours) << name;
            break;
        case Outcome::kPasses:
            EXPECT_EQ(r.status, 500) << name;
            EXPECT_EQ(r.body, "record not found") << name;
            break;
    }
    EXPECT_EQ(GuardLogText(a.err), log) << name << "\n" << a.err;
    // GuardLogText also returns "" for a guard line that lacks the expected date, so the raw text
    // is searched to prove that nothing was logged.
    if (log.empty()) {
        EXPECT_EQ(a.err.find("JWT Error"), std::string::npos) << name << "\n" << a.err;
    }
}

TEST_F(GuardTest, CraftedTokens) {
    const int64_t now = NowUnix();
    const std::string valid = Signed(Claims(now + 3600));
    // Both segments need padding.
    Craft padded;
    padded.header = R"({"alg":"HS256","typ":"JWT","x":1})";
    padded.claims = Claims(now + 3600, R"(,"x":1)");
    padded.padded = true;
    // Only padding of the header or claims is followed by a dot; that of the signature ends the
    // token and cannot satisfy this. With a ten-digit time the claims are 43 bytes, which encode
    // to 58 characters and two '='.
    ASSERT_NE(padded.Token().find("=."), std::string::npos);

    struct Case {
        std::string name;
        std::optional<std::string> authorization;
        Outcome outcome;
        std::string log;
    };
    // Some rows fix an order of checks: a token both expired and badly signed is logged for its
    // signature, so that is judged before the times. Others show where guard and reader differ:
    // exp as text, padded segments or a missing username pass the guard and are refused by the
    // reader with 403.
    const Case cases[] = {
        {"no header", std::nullopt, Outcome::kMissing, ""},
        {"empty header", "", Outcome::kMissing, ""},
        {"Bearer and nothing", "Bearer ", Outcome::kRefused, "token contains an invalid number of segments"},
        {"Bearer token", "Bearer " + valid, Outcome::kPasses, ""},
        {"bare token", valid, Outcome::kPasses, ""},
        {"lower-case bearer", "bearer " + valid, Outcome::kRefused, "tokenstring should not contain 'bearer '"},
        {"Bearer twice", "Bearer Bearer " + valid, Outcome::kRefused, "tokenstring should not contain 'bearer '"},
        {"HS384", WithHeader(R"({"alg":"HS384"})", Claims(now + 3600), auth::HmacDigest::kSha384), Outcome::kPasses,
         ""},
        {"HS512", WithHeader(R"({"alg":"HS512"})", Claims(now + 3600), auth::HmacDigest::kSha512), Outcome::kPasses,
         ""},
        {"alg none", WithHeader(R"({"alg":"none"})", Claims(now + 3600), auth::HmacDigest::kSha256, ""),
         Outcome::kRefused, "'none' signature type is not allowed"},
        {"alg RS256", WithHeader(R"({"alg":"RS256"})", Claims(now + 3600), auth::HmacDigest::kSha256, "c2ln"),
         Outcome::kRefused, "key is of invalid type"},
        {"alg PS256", WithHeader(R"({"alg":"PS256"})", Claims(now + 3600), auth::HmacDigest::kSha256, "c2ln"),
         Outcome::kRefused, "key is invalid"},
        {"unknown alg", WithHeader(R"({"alg":"HS1024"})", Claims(now + 3600)), Outcome::kRefused,
         "signing method (alg) is unavailable."},
        {"another key", Signed(Claims(now + 3600), "guessed"), Outcome::kRefused, "signature is invalid"},
        {"expired", Signed(Claims(now - 60)), Outcome::kRefused, "Token is expired"},
        {"expired and badly signed", Signed(Claims(now - 60), "guessed"), Outcome::kRefused, "signature is invalid"},
        {"issued in the future", Signed(Claims(now + 3600, R"(,"iat":)" + std::to_string(now + 3600))),
         Outcome::kRefused, "Token used before issued"},
        {"no exp", Signed(R"({"username":"ghost"})"), Outcome::kPasses, ""},
        {"exp as text", Signed(R"({"exp":"1","username":"ghost"})"), Outcome::kReaderRefuses, ""},
        {"padded segments", padded.Token(), Outcome::kReaderRefuses, ""},
        {"no username", Signed(R"({"exp":)" + std::to_string(now + 3600) + "}"), Outcome::kReaderRefuses, ""},
    };
    for (const Case& c : cases) ExpectOutcome(c.name, DeleteGhost(c.authorization), c.outcome, c.log);

    // Header names compare without regard to case.
    ExpectOutcome("lower-case header name", DeleteGhost(valid, "authorization"), Outcome::kPasses, "");
}

// In the last second of a token's life the guard still lets it through and
// the reader already refuses it. A request that crosses into the next second
// meets an expired token instead; that attempt is made again.
TEST_F(GuardTest, LastSecondOfATokenPassesTheGuardOnly) {
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // With exp 1000, a request handled during second 1000 passes the guard and gets the
        // reader's 403; one handled in second 1001 gets the guard's 401.
        Answer a = DeleteGhost(Signed(Claims(NowUnix())));
        // Only this exact refusal leads to another try; any other answer is judged at once, so a
        // real failure is not hidden by repeating.
        if (a.response.status == 401 && GuardLogText(a.err) == "Token is expired") continue;
        ExpectOutcome("last second", a, Outcome::kReaderRefuses, "");
        return;
    }
    FAIL() << "every attempt crossed a second boundary";
}

// Without a token, an unknown path and a wrong method get the same 401, so a caller learns nothing
// about which routes exist; the 404 or 405 appears once a token is accepted.
TEST_F(GuardTest, GuardStandsBeforeUnservedPathsButNotThePreflight) {
    const std::string token = app_.TokenFor("ghost");
    struct Case {
        std::string method;
        std::string target;
        int without_token;
        int with_token;
    };
    const Case cases[] = {
        {"GET", "/tenvar/nowhere", 401, 404},
        {"GET", "/tenvar/auth/login", 401, 405},
        {"POST", "/tenvar/users/nowhere", 401, 404},
    };
    for (const Case& c : cases) {
        HttpResponse without = app_.Request(c.method, c.target);
        EXPECT_EQ(without.status, c.without_token) << c.method << " " << c.target;
        EXPECT_EQ(without.body, kMissing) << c.method << " " << c.target;
        HttpResponse with = app_.Request(c.method, c.target, "", {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(with.status, c.with_token) << c.method << " " << c.target;
    }
    HttpResponse preflight =
        app_.Request("OPTIONS", "/tenvar/users/delete", "",
                     {{"Origin", "https://example.com"}, {"Access-Control-Request-Method", "PUT"}});
    // Browsers send a preflight without the Authorization header, so a guard that answered it
    // would block the real request.
    EXPECT_NE(preflight.status, 401) << preflight.body;
}

// Without a key no token is issued or accepted, not even one signed with the empty key.
TEST_F(GuardTest, AnEmptyKeyRefusesEveryToken) {
    TestApp keyless(TestApp::Options{.signing_key = ""});
    // The account must exist here, so that the failures below come from the key and not from an
    // unknown user.
    ASSERT_EQ(keyless.Json("POST", "/tenvar/auth/register", R"({"username":"ghost","password":"pw"})").status, 200);
    const std::string signed_with_test_key = app_.TokenFor("ghost");
    const std::string signed_with_empty_key = Signed(Claims(NowUnix() + 3600), "");

    HttpResponse login = keyless.Json("POST", "/tenvar/auth/login", R"({"username":"ghost","password":"pw"})");
    EXPECT_EQ(login.status, 500);
    EXPECT_EQ(login.body, "token signing key is not configured");
    for (const std::string& token : {signed_with_test_key, signed_with_empty_key}) {
        ExpectOutcome("empty key", DeleteGhostOn(keyless, "Bearer " + token), Outcome::kRefused,
                      "token signing key is not configured");
    }
    // This app does have a "ghost" to delete, so the row itself is read to see that the refused
    // requests left it alone.
    EXPECT_EQ(keyless.SqlValue("SELECT deleted_at FROM users WHERE username = 'ghost'"), "");
}

}  // namespace guard_e2e_test
}  // namespace tenvar::testing
