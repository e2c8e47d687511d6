#pragma once

#include <memory>
#include <string_view>

#include "models/users.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// The users table for the account services. Deleted accounts keep their row;
// lookups and updates see only live ones.
class UserRepository {
  public:
    virtual ~UserRepository() = default;
    // The live account of that exact name; NotFound(kUser) ("record not found") when there is none.
    virtual Result<models::Users> SelectByUsername(std::string_view username) = 0;
    // A new row; an empty role is stored as 'user', the times come from the database.
    virtual Status InsertUser(models::Users user) = 0;
    // Writes password, role and deletion time over the live row of user.Username,
    // with updated_at from this machine's clock. No live row: nothing written, no error.
    virtual Status Update(models::Users& user) = 0;
};

std::shared_ptr<UserRepository> NewUserRepository(storage::Handle db);

}  // namespace tenvar::repo
