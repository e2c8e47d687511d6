#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/password.hpp"
#include "support/error.hpp"

namespace tenvar::repo {
class UserRepository;
}  // namespace tenvar::repo

namespace tenvar::services {

// Registration and login: hashing, the existence test, issuing the token.
class AuthService {
  public:
    // Tokens are signed with `signing_key` (SECRET_KEY); with an empty key a
    // login whose password matches fails for want of one.
    AuthService(std::shared_ptr<repo::UserRepository> repo, std::string signing_key);

    // An access token for a live account whose password matches. `turn` can
    // still refuse the password check when its turn comes (the login then
    // fails as with a wrong password), and learns the check's outcome in the
    // hash's own job.
    Result<std::string> Login(std::string_view username, std::string_view password, const auth::HashTurn& turn);
    Status Register(std::string_view username, std::string_view password);

  private:
    std::shared_ptr<repo::UserRepository> repo_;
    std::string signing_key_;
};

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<repo::UserRepository> repo, std::string signing_key);

}  // namespace tenvar::services
