#pragma once

#include <memory>
#include <string>

#include "services/user.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// PUT /users/update and /users/delete, both for the caller's own account.
class UserController {
  public:
    // Callers are read from their tokens with `signing_key` (SECRET_KEY).
    UserController(std::shared_ptr<services::UserService> service, std::string signing_key)
        : Service(std::move(service)), signing_key_(std::move(signing_key)) {}

    Status UpdatePassword(web::Context& c);
    Status Delete(web::Context& c);

    std::shared_ptr<services::UserService> Service;

  private:
    std::string signing_key_;
};

}  // namespace tenvar::controller
