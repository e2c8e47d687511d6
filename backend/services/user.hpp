#pragma once

#include <memory>
#include <string_view>

#include "services/clock.hpp"
#include "support/error.hpp"

namespace tenvar::repo {
class UserRepository;
}  // namespace tenvar::repo

namespace tenvar::services {

// Account maintenance: password change and soft deletion.
class UserService {
  public:
    // `clock` dates a deletion.
    UserService(std::shared_ptr<repo::UserRepository> repo, Clock clock);

    Status DeleteUser(std::string_view username);
    Status UpdatePassword(std::string_view username, std::string_view current_password, std::string_view new_password);

  private:
    std::shared_ptr<repo::UserRepository> repo_;
    Clock clock_;
};

std::shared_ptr<UserService> NewUserService(std::shared_ptr<repo::UserRepository> repo, Clock clock);

}  // namespace tenvar::services
