#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/refusal.hpp"
#include "support/error.hpp"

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

// What one check of a token finds. The token guard in front of the protected
// routes and the handlers behind it hold tokens to rule sets that differ on
// purpose at the edges (see verify.cpp); both verdicts come from one reading
// of the token and one MAC.
struct TokenVerdict {
    // The guard's: nothing when the request may go on; else the reason and
    // the text it logs.
    GuardVerdict guard;
    // The handlers': the `username` claim (which may be ""), or why there is
    // none to act for: a not-found error (Subject::kUser) when the token is
    // good but names no username as text, an invalid-input error when the
    // token fails their stricter rules (about encoding, trailing JSON, the
    // types of its time claims and the last second of its life).
    Result<std::string> caller;
};

// Checks `token` against `key` (SECRET_KEY) at `now`; both rule sets count
// whole seconds (rounded down).
TokenVerdict VerifyToken(std::string_view token, std::string_view key, std::chrono::system_clock::time_point now);

}  // namespace tenvar::auth
