/*
 * Builds a handler that passes a request on only when its Authorization header holds a token that
 * verifies against the key; otherwise it counts the refusal and answers 401.
 */
#include "middleware/jwt.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "auth/jwt.hpp"
#include "metrics/metrics.hpp"
#include "support/log.hpp"

namespace tenvar::middleware {

web::Handler JWTMiddleware(auth::TokenKey key) {
    return [key = std::move(key)](web::Context& c) -> Status {
        std::string_view authorization = c.Get("Authorization");
        if (authorization.empty()) {
            metrics::CountTokenRefusal(metrics::TokenRefusal::kMissing);
            return c.Error(401, "Missing JWT token");
        }

        auth::TokenVerdict verdict =
            auth::VerifyToken(auth::TokenText(authorization), key.Text(), std::chrono::system_clock::now());
        // The precise reason goes to the metrics and the log; the client gets the same text
        // whichever check failed.
        if (!verdict.guard) {
            metrics::CountTokenRefusal(verdict.guard.error().reason);
            LogLine("JWT Error: " + verdict.guard.error().text);
            return c.Error(401, "Invalid JWT token");
        }
        c.SetVerifiedCaller(std::move(verdict.caller));
        return c.Next();
    };
}

}  // namespace tenvar::middleware
