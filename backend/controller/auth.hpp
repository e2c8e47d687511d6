#pragma once

#include <memory>

#include "middleware/client_address.hpp"
#include "middleware/login_throttle.hpp"
#include "services/auth.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// POST /auth/login and /auth/register.
class AuthController {
  public:
    // Logins are throttled when a throttle is given; `proxies` say whose
    // X-Forwarded-For names the client it counts by.
    explicit AuthController(std::shared_ptr<services::AuthService> service,
                            std::shared_ptr<middleware::LoginThrottle> throttle = nullptr,
                            TrustedProxies proxies = {})
        : Service(std::move(service)), throttle_(std::move(throttle)), proxies_(std::move(proxies)) {}

    Status Login(web::Context& c);
    Status Register(web::Context& c);

    std::shared_ptr<services::AuthService> Service;

  private:
    std::shared_ptr<middleware::LoginThrottle> throttle_;
    TrustedProxies proxies_;
};

}  // namespace tenvar::controller
