/*
 * Maps link records to rows and changes for an ItemStore bound to the article_links table, one
 * entry per record in the order given. A whole list goes to the store in a single call, and its
 * Status is returned as is. Creating sends false and empty values too, while updating sends just
 * the values that are set.
 */
#include "repo/article_links.hpp"

#include <utility>

#include "repo/item_store.hpp"

namespace tenvar::repo {

namespace {

constexpr ItemTable kLinks{"article_links", "link not found", true};

class articleLinkRepository final : public ArticleLinkRepository {
  public:
    explicit articleLinkRepository(storage::Handle db) : store_(std::move(db), kLinks) {}

    Status CreateLinks(std::string_view username, std::vector<models::ArticleLinks> links) override {
        std::vector<NewItem> items;
        items.reserve(links.size());
        for (models::ArticleLinks& l : links) {
            items.push_back(
                {l.ArticleID, {{"is_main", l.IsMain}, {"link", std::move(l.Link)}, {"deleted_at", l.DeletedAt}}});
        }
        return store_.Insert(username, std::move(items));
    }

    // An update cannot clear a value: false, empty text and the zero time are left out.
    Status UpdateLinks(std::string_view username, std::vector<models::ArticleLinks> links) override {
        std::vector<ItemChange> changes;
        changes.reserve(links.size());
        // Taken by non-const reference so that the link text can be moved out of the list.
        for (models::ArticleLinks& l : links) {
            ItemChange& change = changes.emplace_back();
            change.id = l.ID;
            // ArticleID 0 leaves the link with its present article: neither target_article nor the
            // column is set.
            if (l.ArticleID != 0) {
                change.target_article = l.ArticleID;
                change.set.push_back({"article_id", l.ArticleID});
            }
            if (l.IsMain) change.set.push_back({"is_main", true});
            if (!l.Link.empty()) change.set.push_back({"link", std::move(l.Link)});
            if (!l.CreatedAt.IsZero()) change.set.push_back({"created_at", l.CreatedAt});
            // Can set a deletion time but not remove one, as an absent value adds no column.
            if (l.DeletedAt) change.set.push_back({"deleted_at", *l.DeletedAt});
        }
        return store_.Update(username, std::move(changes));
    }

    Status DeleteLink(std::string_view username, uint64_t linkID) override { return store_.Delete(username, linkID); }

  private:
    ItemStore store_;
};

}  // namespace

std::shared_ptr<ArticleLinkRepository> NewArticleLinkRepository(storage::Handle db) {
    return std::make_shared<articleLinkRepository>(std::move(db));
}

}  // namespace tenvar::repo
