/*
 * Checks credentials against stored accounts and issues signed tokens, and creates accounts with
 * hashed passwords. Both paths go through the same user repository, and each stops at the first
 * step that fails.
 */
#include "services/auth.hpp"

#include <string>
#include <utility>

#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "repo/user.hpp"
#include "support/log.hpp"

namespace tenvar::services {

AuthService::AuthService(std::shared_ptr<repo::UserRepository> repo, std::string signing_key)
    : repo_(std::move(repo)), signing_key_(std::move(signing_key)) {}

Result<std::string> AuthService::Login(std::string_view username,
                                       std::string_view password,
                                       const auth::HashTurn& turn) {
    Result<models::Users> user = repo_->SelectByUsername(username);
    // A failed lookup ends the login with the repository's own error, before the password check
    // and so before turn is used.
    if (!user) return Fail(std::move(user.error()));
    if (!auth::CheckPassword(user->Password.data, password, turn)) {
        return Fail(Error{"incorrect password", 0, Error::Kind::kBadPassword});
    }
    WriteStdout(user->Role + "\n");
    // The token is built from the stored name and role, not from what the caller typed.
    return auth::GenerateJWT(user->Username, user->Role, signing_key_);
}

Status AuthService::Register(std::string_view username, std::string_view password) {
    // Hashing comes first, so a taken name costs as much as a free one.
    Result<std::string> hash = auth::HashPassword(password);
    if (!hash) return Fail(std::move(hash.error()));
    // Any lookup failure, not-found or not, goes on to the insert, which
    // the primary key guards.
    if (repo_->SelectByUsername(username)) return Fail(Error::Conflict("user already exists"));

    // Only the name and the password hash are set; the role stays at the record's default.
    models::Users user;
    user.Username = std::string(username);
    user.Password = models::Bytes{std::move(*hash), true};
    // Two registrations of one name can both pass the lookup above, so the insert's status is the
    // final word.
    return repo_->InsertUser(std::move(user));
}

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<repo::UserRepository> repo, std::string signing_key) {
    return std::make_shared<AuthService>(std::move(repo), std::move(signing_key));
}

}  // namespace tenvar::services
