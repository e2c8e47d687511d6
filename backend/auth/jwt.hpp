#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "auth/refusal.hpp"
#include "support/error.hpp"

namespace tenvar::web {
class Context;
}

namespace tenvar::auth {

// {"alg":"HS256","typ":"JWT"}, the one header this server issues, encoded.
inline constexpr std::string_view kIssuedHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// How long an issued token is good for.
inline constexpr int64_t kTokenLifetimeSeconds = 86400;

// An access token for `username`, expiring a day after now, signed HS256 with
// `key` (SECRET_KEY). `role` is accepted and not written into the token.
// Fails when the key is empty.
Result<std::string> GenerateJWT(std::string_view username, std::string_view role, std::string_view key);
// The same at a given Unix second.
Result<std::string> GenerateJWT(std::string_view username,
                                std::string_view role,
                                std::string_view key,
                                int64_t now_unix_seconds);

// The token text of an Authorization value: the first "Bearer " removed once,
// wherever it stands (so the result may join the text around it); the rest
// untrimmed.
std::string TokenText(std::string_view authorization);

// The token guard's rules, at `now_unix_seconds` (whole seconds). A refusal
// carries its reason and the text the guard logs.
GuardVerdict VerifyTokenForGuard(std::string_view token, std::string_view key, int64_t now_unix_seconds);

// The reader's rules, at `now` (full clock precision): stricter about
// encoding, time claims checked only after a good signature. Returns the
// claims (an object) on success.
Result<nlohmann::json> VerifyTokenForReader(std::string_view token,
                                            std::string_view key,
                                            std::chrono::system_clock::time_point now);

// The `username` claim of the request's token, verified by the reader's rules
// with `key`. When there is none it answers 401 or 404 with an error body on
// `c` and returns ""; the caller goes on either way.
std::string ParseUsername(web::Context& c, std::string_view key);

}  // namespace tenvar::auth
