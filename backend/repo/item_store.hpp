#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/postgres.hpp"
#include "support/error.hpp"
#include "support/source_location.hpp"

namespace tenvar::repo {

// One column an item write sends, with its value.
struct ColumnValue {
    std::string_view column;  // a column name of the store's own, never request text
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

// What differs between the link, quote and flashcard tables.
struct ItemTable {
    std::string_view table;
    std::string_view missing;  // the not-found text of one item, e.g. "link not found"
    bool update_live_only;     // updates skip rows whose deleted_at is set
};

// The writes that the item stores share. Every write is scoped to the caller:
// an item is written only under one of the caller's own live articles, and the
// check sits inside the writing statement or its transaction, so a concurrent
// request cannot change the answer between the check and the write. A list is
// one transaction: every element or none.
class ItemStore {
  public:
    ItemStore(storage::Handle db, ItemTable table) : db_(std::move(db)), table_(table) {}

    // Fails with ArticleMissing() when an element's article is not the caller's live article.
    Status Insert(std::string_view username,
                  std::vector<NewItem> items,
                  SourceLocation loc = SourceLocation::current()) const;
    // Fails with ArticleMissing() for a target that is not the caller's live
    // article, and with the table's item error when the item is not the caller's.
    Status Update(std::string_view username,
                  std::vector<ItemChange> changes,
                  SourceLocation loc = SourceLocation::current()) const;
    // Removes the row for real; the table's item error when it is not the caller's.
    Status Delete(std::string_view username, uint64_t id, SourceLocation loc = SourceLocation::current()) const;

  private:
    Error ItemMissing() const;
    // `locked` is the article this transaction holds a lock on already.
    Status InsertOne(storage::Tx& tx,
                     std::string_view username,
                     NewItem& item,
                     std::optional<uint64_t>& locked,
                     SourceLocation loc) const;
    Status UpdateOne(storage::Tx& tx,
                     std::string_view username,
                     ItemChange& change,
                     std::optional<uint64_t>& locked,
                     SourceLocation loc) const;

    storage::Handle db_;
    ItemTable table_;
};

// The caller has no live article of that id.
Error ArticleMissing();
bool IsArticleMissing(const Error& e);
// The item is not one of the caller's (whatever the table).
bool IsItemMissing(const Error& e);

}  // namespace tenvar::repo
