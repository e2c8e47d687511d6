/*
 * Sets up login and registration on the auth group, with request printing in front and an optional
 * throttle handed to the controller. Both routes share one controller, so they work with the same
 * service and throttle.
 */
#include "controller/auth.hpp"

#include <memory>
#include <string>
#include <utility>

#include "middleware/debug.hpp"
#include "middleware/login_throttle.hpp"
#include "repo/user.hpp"
#include "routes/routes.hpp"
#include "services/auth.hpp"

namespace tenvar::routes {

void AuthRouter(const web::Router& router,
                storage::Handle db,
                services::Clock clock,
                const auth::TokenKey& key,
                middleware::LoginThrottling login) {
    // The API group prints every request already, so auth requests are printed twice.
    router.Use(middleware::PrintingDebugInfo);
    // Stays null when the failure limit is zero or less, and the controller then gets no throttle.
    // Otherwise one throttle is created for the life of the routes.
    std::shared_ptr<middleware::LoginThrottle> throttle;
    if (login.failures > 0) throttle = std::make_shared<middleware::LoginThrottle>(login.failures);
    // The key's text is copied into a string of its own, so the service doesn't depend on the
    // caller's key object staying alive.
    auto controller = std::make_shared<controller::AuthController>(
        services::NewAuthService(repo::NewUserRepository(std::move(db), std::move(clock)), std::string(key.Text())),
        std::move(throttle), std::move(login.proxies));
    router.Post("/login", [controller](web::Context& c) { return controller->Login(c); });
    router.Post("/register", [controller](web::Context& c) { return controller->Register(c); });
}

}  // namespace tenvar::routes
