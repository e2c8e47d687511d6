/*
 * Attaches middleware to the router it is given: debug printing, or a JWT check built around the
 * key.
 */
#include "middleware/debug.hpp"
#include "middleware/jwt.hpp"
#include "routes/routes.hpp"

namespace tenvar::routes {

void SetUpRoutes(const web::Router& router) { router.Use(middleware::PrintingDebugInfo); }

void SecureRoutes(const web::Router& router, const auth::TokenKey& key) { router.Use(middleware::JWTMiddleware(key)); }

}  // namespace tenvar::routes
