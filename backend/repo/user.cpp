/*
 * Reads and writes account rows by username, treating a row with a deletion time as absent. Lookup
 * and update both filter on that column, so setting it through Update is how an account disappears
 * from later calls. Insert takes its times from the database, while Update stamps the time from
 * the injected clock.
 */
#include "repo/user.hpp"

#include <utility>

#include "models/missing.hpp"
#include "repo/detail/record_rows.hpp"

namespace tenvar::repo {

namespace {

constexpr std::string_view kSelectLiveUser =
    R"(SELECT * FROM "users" WHERE "username" = ? AND "deleted_at" IS NULL ORDER BY "users"."username" LIMIT 1)";
constexpr std::string_view kInsertUser =
    R"(INSERT INTO "users" ("username","password","role","deleted_at") VALUES (?,?,?,?))"
    R"( RETURNING "created_at","updated_at")";
// The filter looks at the row as it was before the write, so the update that sets the deletion
// time still matches, and later ones don't.
constexpr std::string_view kUpdateLiveUser = R"(UPDATE "users" SET "password"=?,"role"=?,"deleted_at"=?,"updated_at"=?)"
                                             R"( WHERE "deleted_at" IS NULL AND "username" = ?)";

constexpr std::string_view kDefaultRole = "user";

}  // namespace

UserRepository::UserRepository(storage::Handle db, Clock clock) : DB(std::move(db)), clock_(std::move(clock)) {}

// Relies on QueryRow reporting an empty result as a not-found error, so row 0 exists once the
// error branch is passed.
Result<models::Users> UserRepository::SelectByUsername(std::string_view username) {
    Result<storage::Rows> rows = DB->QueryRow(kSelectLiveUser, {username});
    if (!rows) {
        // The text stays the database layer's "record not found": the
        // account routes answer with it.
        if (rows.error().IsNotFound()) rows.error().missing = &models::missing::kUser;
        return Fail(std::move(rows.error()));
    }
    const detail::RecordReader<models::Users> reader(*rows);
    if (!reader.Complete()) return Fail(detail::MissingColumn("users"));
    return reader.Read(*rows, 0);
}

Status UserRepository::InsertUser(models::Users user) {
    // The insert names the role column explicitly, so an empty string would be stored as it is;
    // the default has to be filled in before the statement runs.
    if (user.Role.empty()) user.Role = kDefaultRole;
    Result<storage::Rows> rows =
        DB->Exec(kInsertUser, {user.Username, storage::Arg::Secret(user.Password), user.Role, user.DeletedAt});
    if (!rows) return Fail(std::move(rows.error()));
    user.CreatedAt = rows->TimeAt(0, rows->Column("created_at"));
    user.UpdatedAt = rows->TimeAt(0, rows->Column("updated_at"));
    return {};
}

Status UserRepository::Update(models::Users& user) {
    const Time now = clock_();
    Result<storage::Rows> rows =
        DB->Exec(kUpdateLiveUser, {storage::Arg::Secret(user.Password), user.Role, user.DeletedAt, now, user.Username});
    if (!rows) return Fail(std::move(rows.error()));
    // Set only after the statement succeeded, so a failed write leaves the caller's object with
    // its old time.
    user.UpdatedAt = now;
    return {};
}

std::shared_ptr<UserRepository> NewUserRepository(storage::Handle db, Clock clock) {
    return std::make_shared<UserRepository>(std::move(db), std::move(clock));
}

}  // namespace tenvar::repo
