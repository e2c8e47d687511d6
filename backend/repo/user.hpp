#pragma once

#include <memory>
#include <string_view>

#include "models/users.hpp"
#include "repo/clock.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// The users table for the account services. Deleted accounts keep their row;
// lookups and updates see only live ones.
class UserRepository {
  public:
    UserRepository(storage::Handle db, Clock clock);

    // The live account of that exact name; NotFound(kUser) ("record not found") when there is none.
    Result<models::Users> SelectByUsername(std::string_view username);
    // A new row; an empty role is stored as 'user', the times come from the database.
    Status InsertUser(models::Users user);
    // Writes password, role and deletion time over the live row of user.Username,
    // with updated_at from this machine's clock. No live row: nothing written, no error.
    Status Update(models::Users& user);

  private:
    storage::Handle DB;
    Clock clock_;
};

std::shared_ptr<UserRepository> NewUserRepository(storage::Handle db, Clock clock = Time::Now);

}  // namespace tenvar::repo
