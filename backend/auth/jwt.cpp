/*
 * Issues HS256 access tokens and extracts the token text from an Authorization value. The shorter
 * GenerateJWT passes the current second to the longer one, which joins the encoded header, claims
 * and MAC with dots.
 */
#include "auth/jwt.hpp"

#include <chrono>

#include "auth/hmac.hpp"
#include "codec/json_writer.hpp"
#include "support/base64url.hpp"

namespace tenvar::auth {

namespace {

int64_t NowUnixSeconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Result<std::string> GenerateJWT(std::string_view username, std::string_view role, std::string_view key) {
    return GenerateJWT(username, role, key, NowUnixSeconds());
}

Result<std::string> GenerateJWT(std::string_view username,
                                std::string_view role,
                                std::string_view key,
                                int64_t now_unix_seconds) {
    (void)role;  // accepted for the caller's sake; the token does not carry it
    if (key.empty()) return Fail("token signing key is not configured");

    std::string claims = "{\"exp\":";
    // Issued at second 1000, a token carries exp 87400.
    claims += std::to_string(now_unix_seconds + kTokenLifetimeSeconds);
    claims += ",\"username\":";
    codec::AppendJsonString(claims, username);
    claims += '}';

    std::string token(kIssuedHeader);
    token += '.';
    token += EncodeBase64Url(claims);
    // The MAC covers header, dot and encoded claims exactly as sent, so it is taken before the
    // second dot is appended.
    std::string mac = ComputeHmac(HmacDigest::kSha256, key, token);
    // ComputeHmac reports failure as an empty string.
    if (mac.empty()) return Fail("token signing failed");
    token += '.';
    token += EncodeBase64Url(mac);
    return token;
}

std::string TokenText(std::string_view authorization) {
    constexpr std::string_view kBearer = "Bearer ";
    std::string text(authorization);
    // "xBearer y" becomes "xy"; the match is case-sensitive, so "bearer y" stays whole.
    if (std::size_t at = text.find(kBearer); at != std::string::npos) text.erase(at, kBearer.size());
    return text;
}

}  // namespace tenvar::auth
