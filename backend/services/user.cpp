/*
 * Each change reads the user by name, alters one field of the copy and hands the whole object to
 * the repository's Update; an error at any step is returned and ends the call.
 */
#include "services/user.hpp"

#include <utility>

#include "auth/password.hpp"
#include "repo/user.hpp"

namespace tenvar::services {

UserService::UserService(std::shared_ptr<repo::UserRepository> repo, Clock clock)
    : repo_(std::move(repo)), clock_(std::move(clock)) {}

Status UserService::DeleteUser(std::string_view username) {
    Result<models::Users> user = repo_->SelectByUsername(username);
    if (!user) return Fail(std::move(user.error()));
    // Deletion is a stamp from the service's clock, stored through the same Update as other
    // changes.
    user->DeletedAt = clock_();
    return repo_->Update(*user);
}

Status UserService::UpdatePassword(std::string_view username,
                                   std::string_view current_password,
                                   std::string_view new_password) {
    Result<models::Users> user = repo_->SelectByUsername(username);
    if (!user) return Fail(std::move(user.error()));
    // Checked before the new password is hashed, so a mismatch returns with the stored hash
    // unchanged.
    if (!auth::CheckPassword(user->Password.data, current_password)) {
        return Fail(Error::Invalid("incorrect current password"));
    }
    Result<std::string> hash = auth::HashPassword(new_password);
    if (!hash) return Fail(std::move(hash.error()));
    user->Password = models::Bytes{std::move(*hash), true};
    return repo_->Update(*user);
}

std::shared_ptr<UserService> NewUserService(std::shared_ptr<repo::UserRepository> repo, Clock clock) {
    return std::make_shared<UserService>(std::move(repo), std::move(clock));
}

}  // namespace tenvar::services
