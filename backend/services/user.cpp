#include "services/user.hpp"

#include <utility>

#include "auth/password.hpp"

namespace tenvar::services {

namespace {

class userService final : public UserService {
  public:
    explicit userService(std::shared_ptr<repo::UserRepository> repo) : repo_(std::move(repo)) {}

    Status DeleteUser(std::string_view username) override {
        Result<models::Users> user = repo_->SelectByUsername(username);
        if (!user) return Fail(std::move(user.error()));
        user->DeletedAt = Time::Now();
        return repo_->Update(*user);
    }

    Status UpdatePassword(std::string_view username,
                          std::string_view current_password,
                          std::string_view new_password) override {
        Result<models::Users> user = repo_->SelectByUsername(username);
        if (!user) return Fail(std::move(user.error()));
        if (!auth::CheckPassword(user->Password.data, current_password)) {
            return Fail(Error::Invalid("incorrect current password"));
        }
        Result<std::string> hash = auth::HashPassword(new_password);
        if (!hash) return Fail(std::move(hash.error()));
        user->Password = models::Bytes{std::move(*hash), true};
        return repo_->Update(*user);
    }

  private:
    std::shared_ptr<repo::UserRepository> repo_;
};

}  // namespace

std::shared_ptr<UserService> NewUserService(std::shared_ptr<repo::UserRepository> repo) {
    return std::make_shared<userService>(std::move(repo));
}

}  // namespace tenvar::services
