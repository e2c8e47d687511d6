#pragma once

#include <memory>
#include <string_view>

#include "repo/user.hpp"
#include "support/error.hpp"

namespace tenvar::services {

// Account maintenance: password change and soft deletion.
class UserService {
  public:
    virtual ~UserService() = default;
    virtual Status DeleteUser(std::string_view username) = 0;
    virtual Status UpdatePassword(std::string_view username,
                                  std::string_view current_password,
                                  std::string_view new_password) = 0;
};

std::shared_ptr<UserService> NewUserService(std::shared_ptr<repo::UserRepository> repo);

}  // namespace tenvar::services
