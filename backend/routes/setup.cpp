#include <string>
#include <utility>

#include "middleware/debug.hpp"
#include "middleware/jwt.hpp"
#include "routes/routes.hpp"

namespace tenvar::routes {

void SetUpRoutes(const web::Router& router) { router.Use(middleware::PrintingDebugInfo); }

void SecureRoutes(const web::Router& router, std::string signing_key) {
    router.Use(middleware::JWTMiddleware(std::move(signing_key)));
}

}  // namespace tenvar::routes
