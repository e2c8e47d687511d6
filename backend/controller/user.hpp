#pragma once

#include <memory>
#include <string>

#include "services/user.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// PUT /users/update and /users/delete, both for the caller's own account.
class UserController {
  public:
    explicit UserController(std::shared_ptr<services::UserService> service) : Service(std::move(service)) {}

    Status UpdatePassword(web::Context& c);
    Status Delete(web::Context& c);

    std::shared_ptr<services::UserService> Service;
};

}  // namespace tenvar::controller
