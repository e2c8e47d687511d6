#include "controller/auth.hpp"

#include <utility>

#include "middleware/debug.hpp"
#include "repo/user.hpp"
#include "routes/routes.hpp"
#include "services/auth.hpp"
#include "storage/postgres.hpp"

namespace tenvar::routes {

void AuthRouter(const web::Router& router, LoginThrottling login) {
    // The API group prints every request already, so auth requests are printed twice.
    router.Use(middleware::PrintingDebugInfo);
    auto controller = std::make_shared<controller::AuthController>(
        services::NewAuthService(repo::NewUserRepository(storage::GetDB())), std::move(login.throttle),
        std::move(login.proxies));
    router.Post("/login", [controller](web::Context& c) { return controller->Login(c); });
    router.Post("/register", [controller](web::Context& c) { return controller->Register(c); });
}

}  // namespace tenvar::routes
