#include "auth/jwt.hpp"

#include <chrono>
#include <cstdlib>

#include "auth/hmac.hpp"
#include "support/base64url.hpp"
#include "web/json_writer.hpp"

namespace tenvar::auth {

namespace {

int64_t NowUnixSeconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string SigningKey() {
    const char* key = std::getenv("SECRET_KEY");
    return key == nullptr ? std::string() : std::string(key);
}

Result<std::string> GenerateJWT(std::string_view username, std::string_view role) {
    return GenerateJWT(username, role, NowUnixSeconds());
}

Result<std::string> GenerateJWT(std::string_view username, std::string_view role, int64_t now_unix_seconds) {
    (void)role;  // accepted for the caller's sake; the token does not carry it
    std::string key = SigningKey();
    if (key.empty()) return Fail("token signing key is not configured");

    std::string claims = "{\"exp\":";
    claims += std::to_string(now_unix_seconds + kTokenLifetimeSeconds);
    claims += ",\"username\":";
    web::AppendJsonString(claims, username);
    claims += '}';

    std::string token(kIssuedHeader);
    token += '.';
    token += EncodeBase64Url(claims);
    std::string mac = ComputeHmac(HmacDigest::kSha256, key, token);
    if (mac.empty()) return Fail("token signing failed");
    token += '.';
    token += EncodeBase64Url(mac);
    return token;
}

std::string TokenText(std::string_view authorization) {
    constexpr std::string_view kBearer = "Bearer ";
    std::string text(authorization);
    if (std::size_t at = text.find(kBearer); at != std::string::npos) text.erase(at, kBearer.size());
    return text;
}

}  // namespace tenvar::auth
