/*
 * Maps quote records to rows and changes for an ItemStore bound to the article_quotes table, one
 * entry per record in the order given. The store gets a list in one call and its Status is handed
 * back. Creating writes group_num and priority even when they are 0; updating treats 0 as not
 * given.
 */
#include "repo/article_quotes.hpp"

#include <utility>

#include "repo/item_store.hpp"

namespace tenvar::repo {

namespace {

constexpr ItemTable kQuotes{"article_quotes", "quote not found", true};

class articleQuoteRepository final : public ArticleQuoteRepository {
  public:
    explicit articleQuoteRepository(storage::Handle db) : store_(std::move(db), kQuotes) {}

    Status CreateQuotes(std::string_view username, std::vector<models::ArticleQuotes> quotes) override {
        std::vector<NewItem> items;
        items.reserve(quotes.size());
        for (models::ArticleQuotes& q : quotes) {
            items.push_back({q.ArticleID,
                             {{"group_num", q.GroupNum},
                              {"priority", q.Priority},
                              {"fact", std::move(q.Fact)},
                              {"deleted_at", q.DeletedAt}}});
        }
        return store_.Insert(username, std::move(items));
    }

    // An update cannot clear a value: 0, empty text and the zero time are left out.
    Status UpdateQuotes(std::string_view username, std::vector<models::ArticleQuotes> quotes) override {
        std::vector<ItemChange> changes;
        changes.reserve(quotes.size());
        for (models::ArticleQuotes& q : quotes) {
            // The reference is used just until the next emplace_back, and each change starts with
            // no columns.
            ItemChange& change = changes.emplace_back();
            change.id = q.ID;
            // A move to another article needs both target_article and the column, so they are set
            // together.
            if (q.ArticleID != 0) {
                change.target_article = q.ArticleID;
                change.set.push_back({"article_id", q.ArticleID});
            }
            if (q.GroupNum != 0) change.set.push_back({"group_num", q.GroupNum});
            // With ID 4, GroupNum 2 and Priority 0, and the rest empty, the change for quote 4
            // holds group_num = 2 alone and the stored priority stays.
            if (q.Priority != 0) change.set.push_back({"priority", q.Priority});
            if (!q.Fact.empty()) change.set.push_back({"fact", std::move(q.Fact)});
            if (!q.CreatedAt.IsZero()) change.set.push_back({"created_at", q.CreatedAt});
            if (q.DeletedAt) change.set.push_back({"deleted_at", *q.DeletedAt});
        }
        return store_.Update(username, std::move(changes));
    }

    Status DeleteQuote(std::string_view username, uint64_t quoteID) override {
        return store_.Delete(username, quoteID);
    }

  private:
    ItemStore store_;
};

}  // namespace

std::shared_ptr<ArticleQuoteRepository> NewArticleQuoteRepository(storage::Handle db) {
    return std::make_shared<articleQuoteRepository>(std::move(db));
}

}  // namespace tenvar::repo
