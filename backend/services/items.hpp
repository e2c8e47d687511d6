#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "repo/item_store.hpp"
#include "support/error.hpp"
#include "support/time.hpp"

namespace tenvar::services {

// A value of one of an item kind's own columns.
using ItemValue = std::variant<bool, int64_t, std::string>;

// How an update of a kind treats what the client sent.
enum class ItemUpdate {
    // Only values that are not empty (true, not 0, not "") are written, and
    // the article only when one is named: an update cannot clear a value.
    kNonEmptyValues,
    // Every value as sent, empty ones included, and always the article.
    kWholeItem,
};

// One of a kind's own columns; id, article_id and the times are every kind's.
struct ItemColumn {
    std::string_view name;
    // False: a new item starts at the column's zero whatever the client sent
    // (a new flashcard has had no tries).
    bool taken_on_create = true;
};

// What tells one item kind from another below the controllers.
struct ItemKind {
    repo::ItemTable table;
    std::span<const ItemColumn> columns;  // in table order
    ItemUpdate update;
};

// One item as a client sends it.
struct ItemInput {
    uint64_t ID = 0;                  // an update's item
    uint64_t ArticleID = 0;           // the article it belongs under
    std::vector<ItemValue> values{};  // one per column of the kind, in the kind's order
    Time CreatedAt{};                 // an update writes it when it is not the zero time
    std::optional<Time> DeletedAt{};  // written as the kind's update rule says
};

// The items of the caller's articles, of one kind. A list is written whole or
// not at all. Failures are the store's (repo::ItemRepository).
class ItemService {
  public:
    // `kind` must outlive the service.
    ItemService(std::shared_ptr<repo::ItemRepository> repo, const ItemKind& kind);

    Status Create(std::string_view username, std::vector<ItemInput> items);
    Status Update(std::string_view username, std::vector<ItemInput> items);
    Status Delete(std::string_view username, uint64_t id);

  private:
    // The controllers build inputs from the kind's own description, so a
    // mismatch is a broken build of a kind, not a client's mistake.
    Status CheckShape(const ItemInput& item) const;

    std::shared_ptr<repo::ItemRepository> repo_;
    const ItemKind& kind_;
};

std::shared_ptr<ItemService> NewItemService(std::shared_ptr<repo::ItemRepository> repo, const ItemKind& kind);

}  // namespace tenvar::services
