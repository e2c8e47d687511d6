/*
 * Maps a guard failure text to its metric reason by scanning a fixed table for an exact match.
 */
#include "auth/refusal.hpp"

namespace tenvar::auth {

metrics::TokenRefusal GuardRefusalOf(std::string_view failure) {
    using metrics::TokenRefusal;
    struct Known {
        std::string_view text;
        TokenRefusal reason;
    };
    // The texts of VerifyTokenForGuard that are not about the token's form.
    static constexpr Known kKnown[] = {
        {"signature is invalid", TokenRefusal::kBadSignature},
        {"Token is expired", TokenRefusal::kExpired},
        {"token signing key is not configured", TokenRefusal::kKeyNotConfigured},
        {"'none' signature type is not allowed", TokenRefusal::kOther},
        {"key is of invalid type", TokenRefusal::kOther},
        {"key is invalid", TokenRefusal::kOther},
        {"Token used before issued", TokenRefusal::kOther},
        {"Token is not valid yet", TokenRefusal::kOther},
    };
    // Rewording a text at its source without changing it here shifts its count: "Token is expired"
    // gives kExpired, "token is expired" falls through to kMalformed.
    for (const Known& known : kKnown) {
        if (failure == known.text) return known.reason;
    }
    // Decoder and parser messages vary, so whatever the table lacks counts as malformed.
    return TokenRefusal::kMalformed;
}

}  // namespace tenvar::auth
