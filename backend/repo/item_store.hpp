#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "repo/clock.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// One column an item write sends, with its value.
struct ColumnValue {
    std::string_view column;  // a column name of the item kind's description, never request text
    storage::Arg value;
};

// A row to insert under an article; `columns` follow `article_id` in table order.
struct NewItem {
    uint64_t article_id = 0;
    std::vector<ColumnValue> columns;
};

// A change of the item `id`. `target_article` is the article whose id the
// change writes into `article_id` (none: the item stays where it is); `set`
// excludes `updated_at`, which is always written.
struct ItemChange {
    uint64_t id = 0;
    std::optional<uint64_t> target_article;
    std::vector<ColumnValue> set;
};

// What the writes of one item table need to know of it.
struct ItemTable {
    std::string_view table;
    const Error::Subject& item;  // what a missing item of this table is
    bool update_live_only;       // updates skip rows whose deleted_at is set
};

// Writes the items (links, quotes, flashcards) of the caller's articles, one
// table per instance. Every write is scoped to the caller: an item is written
// only under one of the caller's own live articles, and the check sits inside
// the writing statement or its transaction, so a concurrent request cannot
// change the answer between the check and the write. A list is one
// transaction: every element or none.
//
// Failures: NotFound(kArticle) when an article is not the caller's live
// article, NotFound(table.item) when an item is not the caller's, else the
// database's error.
class ItemRepository {
  public:
    ItemRepository(storage::Handle db, ItemTable table, Clock clock);

    Status Insert(std::string_view username, std::vector<NewItem> items);
    Status Update(std::string_view username, std::vector<ItemChange> changes);
    // Removes the row for real.
    Status Delete(std::string_view username, uint64_t id);

  private:
    Error ItemMissing() const;
    // `locked` is the article this transaction holds a lock on already.
    Status InsertOne(storage::Tx& tx, std::string_view username, NewItem& item, std::optional<uint64_t>& locked);
    Status UpdateOne(storage::Tx& tx, std::string_view username, ItemChange& change, std::optional<uint64_t>& locked);

    storage::Handle db_;
    ItemTable table_;
    Clock clock_;
};

std::shared_ptr<ItemRepository> NewItemRepository(storage::Handle db, ItemTable table, Clock clock = Time::Now);

}  // namespace tenvar::repo
