#pragma once

#include <memory>

#include "services/auth.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// POST /auth/login and /auth/register.
class AuthController {
  public:
    explicit AuthController(std::shared_ptr<services::AuthService> service) : Service(std::move(service)) {}

    Status Login(web::Context& c);
    Status Register(web::Context& c);

    std::shared_ptr<services::AuthService> Service;
};

}  // namespace tenvar::controller
