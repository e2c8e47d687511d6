#include "middleware/jwt.hpp"

#include <chrono>
#include <string>

#include "auth/jwt.hpp"
#include "auth/refusal.hpp"
#include "metrics/metrics.hpp"
#include "support/log.hpp"

namespace tenvar::middleware {

web::Handler JWTMiddleware() {
    return [](web::Context& c) -> Status {
        std::string_view authorization = c.Get("Authorization");
        if (authorization.empty()) {
            metrics::CountTokenRefusal(metrics::TokenRefusal::kMissing);
            return c.Error(401, "Missing JWT token");
        }

        const int64_t now =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        Status verified = auth::VerifyTokenForGuard(auth::TokenText(authorization), auth::SigningKey(), now);
        if (!verified) {
            metrics::CountTokenRefusal(auth::GuardRefusalOf(verified.error().text));
            LogLine("JWT Error: " + verified.error().text);
            return c.Error(401, "Invalid JWT token");
        }
        return c.Next();
    };
}

}  // namespace tenvar::middleware
