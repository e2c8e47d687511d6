/*
 * Turns items of any kind into column lists for the store, guided by an ItemKind that names the
 * table, the columns and the update mode. Values and columns are matched by position, so each
 * item's shape is checked before its values are indexed. All rows are prepared first and handed
 * over in one repository call; a misshapen item therefore ends the call before anything is
 * written.
 */
#include "services/items.hpp"

#include <utility>

namespace tenvar::services {

namespace {

// Empty means equal to the default of whichever type the value holds, such as 0 or an empty
// string.
bool IsEmpty(const ItemValue& v) {
    return std::visit([](const auto& x) { return x == std::decay_t<decltype(x)>{}; }, v);
}

ItemValue ZeroOf(const ItemValue& v) {
    return std::visit([](const auto& x) { return ItemValue(std::decay_t<decltype(x)>{}); }, v);
}

storage::Arg ArgOf(ItemValue v) {
    return std::visit([](auto& x) { return storage::Arg(std::move(x)); }, v);
}

}  // namespace

ItemService::ItemService(std::shared_ptr<repo::ItemRepository> repo, const ItemKind& kind)
    : repo_(std::move(repo)), kind_(kind) {}

Status ItemService::Create(std::string_view username, std::vector<ItemInput> items) {
    std::vector<repo::NewItem> rows;
    rows.reserve(items.size());
    for (ItemInput& item : items) {
        if (Status s = CheckShape(item); !s) return s;
        repo::NewItem& row = rows.emplace_back();
        row.article_id = item.ArticleID;
        for (std::size_t i = 0; i < kind_.columns.size(); ++i) {
            const ItemColumn& column = kind_.columns[i];
            ItemValue& v = item.values[i];
            // A column not taken on creation is still written, as the zero of the same type: a
            // flashcard sent with tries 5 is inserted with tries 0.
            row.columns.push_back({column.name, ArgOf(column.taken_on_create ? std::move(v) : ZeroOf(v))});
        }
        row.columns.push_back({"deleted_at", item.DeletedAt});
    }
    return repo_->Insert(username, std::move(rows));
}

Status ItemService::Update(std::string_view username, std::vector<ItemInput> items) {
    const bool whole = kind_.update == ItemUpdate::kWholeItem;
    std::vector<repo::ItemChange> changes;
    changes.reserve(items.size());
    for (ItemInput& item : items) {
        if (Status s = CheckShape(item); !s) return s;
        repo::ItemChange& change = changes.emplace_back();
        change.id = item.ID;
        // In the non-empty mode article id 0 means the item stays where it is, so neither the
        // target nor the column is set.
        if (whole || item.ArticleID != 0) {
            change.target_article = item.ArticleID;
            change.set.push_back({"article_id", item.ArticleID});
        }
        for (std::size_t i = 0; i < kind_.columns.size(); ++i) {
            ItemValue& v = item.values[i];
            // In the non-empty mode a zero or empty value means "leave as stored": a quote with
            // group_num 0, priority 2 and an empty fact sets only priority. Whole items write
            // every column.
            if (whole || !IsEmpty(v)) change.set.push_back({kind_.columns[i].name, ArgOf(std::move(v))});
        }
        // A zero creation time is skipped in both modes, so even a whole-item update keeps the
        // stored one.
        if (!item.CreatedAt.IsZero()) change.set.push_back({"created_at", item.CreatedAt});
        if (whole || item.DeletedAt) change.set.push_back({"deleted_at", item.DeletedAt});
    }
    return repo_->Update(username, std::move(changes));
}

Status ItemService::Delete(std::string_view username, uint64_t id) { return repo_->Delete(username, id); }

Status ItemService::CheckShape(const ItemInput& item) const {
    if (item.values.size() == kind_.columns.size()) return {};
    return Fail("an item of " + std::string(kind_.table.table) + " carries " + std::to_string(item.values.size()) +
                " values for " + std::to_string(kind_.columns.size()) + " columns");
}

std::shared_ptr<ItemService> NewItemService(std::shared_ptr<repo::ItemRepository> repo, const ItemKind& kind) {
    return std::make_shared<ItemService>(std::move(repo), kind);
}

}  // namespace tenvar::services
