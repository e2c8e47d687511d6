#include "middleware/jwt.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "auth/jwt.hpp"
#include "metrics/metrics.hpp"
#include "support/log.hpp"

namespace tenvar::middleware {

web::Handler JWTMiddleware(std::string key) {
    return [key = std::move(key)](web::Context& c) -> Status {
        std::string_view authorization = c.Get("Authorization");
        if (authorization.empty()) {
            metrics::CountTokenRefusal(metrics::TokenRefusal::kMissing);
            return c.Error(401, "Missing JWT token");
        }

        const int64_t now =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        auth::GuardVerdict verified = auth::VerifyTokenForGuard(auth::TokenText(authorization), key, now);
        if (!verified) {
            metrics::CountTokenRefusal(verified.error().reason);
            LogLine("JWT Error: " + verified.error().text);
            return c.Error(401, "Invalid JWT token");
        }
        return c.Next();
    };
}

}  // namespace tenvar::middleware
