#include "repo/item_store.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "models/missing.hpp"
#include "support/time.hpp"

namespace tenvar::repo {

namespace {

// Row ids come from bigserial columns: a larger id names no row, and sending it
// would fail as out of range instead of matching nothing.
constexpr uint64_t kMaxRowId = std::numeric_limits<int64_t>::max();

// Taken inside the writing transaction: the shared row lock holds off a
// concurrent delete or change of owner of the article until the commit.
constexpr std::string_view kLockCallersArticle =
    "SELECT 1 FROM \"articles\" WHERE \"id\" = ? AND \"username\" = ? AND \"deleted_at\" IS NULL FOR SHARE";

// Item updates and deletes end in these, binding the item id and then the caller.
constexpr std::string_view kItemById = " WHERE \"id\" = ?";
constexpr std::string_view kItemIsLive = " AND \"deleted_at\" IS NULL";
constexpr std::string_view kUnderCallersArticle =
    " AND \"article_id\" IN (SELECT \"id\" FROM \"articles\" WHERE \"username\" = ? AND \"deleted_at\" IS NULL)";

std::string Quoted(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.append(1, '"').append(name).append(1, '"');
    return out;
}

// INSERT INTO "t" ("article_id", "a", "b") VALUES (?, ?, ?)
std::string InsertSql(std::string_view table, const std::vector<ColumnValue>& columns) {
    std::string names = "\"article_id\"", marks = "?";
    for (const ColumnValue& c : columns) {
        names += ", " + Quoted(c.column);
        marks += ", ?";
    }
    return "INSERT INTO " + Quoted(table) + " (" + names + ") VALUES (" + marks + ")";
}

// UPDATE "t" SET "a" = ?, "updated_at" = ? WHERE "id" = ? ... AND "article_id" IN (...)
std::string UpdateSql(std::string_view table, const std::vector<ColumnValue>& set, bool live_only) {
    std::string sql = "UPDATE " + Quoted(table) + " SET ";
    for (const ColumnValue& c : set) sql += Quoted(c.column) + " = ?, ";
    sql += "\"updated_at\" = ?";
    sql += kItemById;
    if (live_only) sql += kItemIsLive;
    sql += kUnderCallersArticle;
    return sql;
}

std::string DeleteSql(std::string_view table) {
    return "DELETE FROM " + Quoted(table) + std::string(kItemById) + std::string(kUnderCallersArticle);
}

// The caller's live article `id`, locked until the transaction ends. The
// elements of a list share their article, so a lock already held is not asked again.
Status LockCallersArticle(storage::Tx& tx, uint64_t id, std::string_view username, std::optional<uint64_t>& locked) {
    if (locked == id) return {};
    if (id == 0 || id > kMaxRowId) return Fail(Error::NotFound(models::missing::kArticle));
    Result<storage::Rows> rows = tx.Exec(kLockCallersArticle, {id, username});
    if (!rows) return Fail(rows.error());
    if (rows->Count() == 0) return Fail(Error::NotFound(models::missing::kArticle));
    locked = id;
    return {};
}

}  // namespace

ItemRepository::ItemRepository(storage::Handle db, ItemTable table, Clock clock)
    : db_(std::move(db)), table_(table), clock_(std::move(clock)) {}

Status ItemRepository::Insert(std::string_view username, std::vector<NewItem> items) {
    if (items.empty()) return {};
    return db_->Transaction([&](storage::Tx& tx) -> Status {
        std::optional<uint64_t> locked;
        for (NewItem& item : items) {
            if (Status s = InsertOne(tx, username, item, locked); !s) return s;
        }
        return {};
    });
}

Status ItemRepository::Update(std::string_view username, std::vector<ItemChange> changes) {
    if (changes.empty()) return {};
    return db_->Transaction([&](storage::Tx& tx) -> Status {
        std::optional<uint64_t> locked;
        for (ItemChange& change : changes) {
            if (Status s = UpdateOne(tx, username, change, locked); !s) return s;
        }
        return {};
    });
}

Status ItemRepository::Delete(std::string_view username, uint64_t id) {
    if (id > kMaxRowId) return Fail(ItemMissing());
    Result<storage::Rows> rows = db_->Exec(DeleteSql(table_.table), {id, username});
    if (!rows) return Fail(rows.error());
    if (rows->Affected() == 0) return Fail(ItemMissing());
    return {};
}

Error ItemRepository::ItemMissing() const { return Error::NotFound(table_.item); }

// `locked` is the article this transaction holds a lock on already.
Status ItemRepository::InsertOne(storage::Tx& tx,
                                 std::string_view username,
                                 NewItem& item,
                                 std::optional<uint64_t>& locked) {
    if (Status s = LockCallersArticle(tx, item.article_id, username, locked); !s) return s;
    std::vector<storage::Arg> args;
    args.reserve(item.columns.size() + 1);
    args.emplace_back(item.article_id);
    for (ColumnValue& c : item.columns) args.push_back(std::move(c.value));
    Result<storage::Rows> rows = tx.Exec(InsertSql(table_.table, item.columns), std::move(args));
    if (!rows) return Fail(rows.error());
    return {};
}

Status ItemRepository::UpdateOne(storage::Tx& tx,
                                 std::string_view username,
                                 ItemChange& change,
                                 std::optional<uint64_t>& locked) {
    if (change.target_article) {
        if (Status s = LockCallersArticle(tx, *change.target_article, username, locked); !s) return s;
    }
    if (change.id > kMaxRowId) return Fail(ItemMissing());
    const std::string sql = UpdateSql(table_.table, change.set, table_.update_live_only);
    std::vector<storage::Arg> args;
    args.reserve(change.set.size() + 3);
    for (ColumnValue& c : change.set) args.push_back(std::move(c.value));
    args.emplace_back(clock_());
    args.emplace_back(change.id);
    args.emplace_back(username);
    Result<storage::Rows> rows = tx.Exec(sql, std::move(args));
    if (!rows) return Fail(rows.error());
    if (rows->Affected() == 0) return Fail(ItemMissing());
    return {};
}

std::shared_ptr<ItemRepository> NewItemRepository(storage::Handle db, ItemTable table, Clock clock) {
    return std::make_shared<ItemRepository>(std::move(db), table, std::move(clock));
}

}  // namespace tenvar::repo
