#pragma once

#include <memory>

#include "middleware/client_address.hpp"
#include "middleware/login_throttle.hpp"
#include "web/router.hpp"

namespace tenvar::routes {

// The request debug printer on the API group.
void SetUpRoutes(const web::Router& router);
// The token guard on the API group, after the auth routes.
void SecureRoutes(const web::Router& router);

// What the login route is given beside the database: the failed-login
// throttle (none: off) and the proxies whose X-Forwarded-For it believes.
struct LoginThrottling {
    std::shared_ptr<middleware::LoginThrottle> throttle;
    middleware::TrustedProxies proxies;
};

// The route groups; each builds its store, service and controller over GetDB().
void AuthRouter(const web::Router& router, LoginThrottling login = {});
void BookRouter(const web::Router& router);
void UserRouter(const web::Router& router);
void ArticleRouter(const web::Router& router);
void ReviewRouter(const web::Router& router);

}  // namespace tenvar::routes
