/*
 * Turns a flashcard record into column names and values and passes them, with the caller's
 * username, to an ItemStore bound to the article_flashcards table. Checks and SQL are left to that
 * store, whose Status comes back unchanged. Creating and updating both send a list of one, since
 * the store's calls take lists.
 */
#include "repo/article_flashcards.hpp"

#include <utility>
#include <vector>

#include "repo/item_store.hpp"

namespace tenvar::repo {

namespace {

// A flashcard update carries its own deleted_at, so it reaches deleted cards too.
constexpr ItemTable kFlashcards{"article_flashcards", "flashcard not found", false};

class articleFlashcardRepository final : public ArticleFlashcardRepository {
  public:
    explicit articleFlashcardRepository(storage::Handle db) : store_(std::move(db), kFlashcards) {}

    Status CreateFlashcard(std::string_view username, models::ArticleFlashcards f) override {
        std::vector<NewItem> items;
        // The record was taken by value, so its texts can be moved out. Its ID and CreatedAt are
        // not passed on.
        items.push_back({f.ArticleID,
                         {{"answer", std::move(f.Answer)},
                          {"question", std::move(f.Question)},
                          {"tries", f.Tries},
                          {"wrong", f.Wrong},
                          {"deleted_at", f.DeletedAt}}});
        return store_.Insert(username, std::move(items));
    }

    // Always writes article_id, so a card without one is moved to no article
    // and refused; created_at only when given.
    Status UpdateFlashcard(std::string_view username, uint64_t flashcardID, models::ArticleFlashcards f) override {
        std::vector<ItemChange> changes(1);
        ItemChange& change = changes.front();
        change.id = flashcardID;
        // Holds the same article as the article_id column below; the two must agree.
        change.target_article = f.ArticleID;
        // This assignment replaces the whole list, so the conditional columns have to be appended
        // after it. Tries of 0 is written as 0, which resets the stored count.
        change.set = {{"article_id", f.ArticleID},
                      {"answer", std::move(f.Answer)},
                      {"question", std::move(f.Question)},
                      {"tries", f.Tries},
                      {"wrong", f.Wrong}};
        if (!f.CreatedAt.IsZero()) change.set.push_back({"created_at", f.CreatedAt});
        change.set.push_back({"deleted_at", f.DeletedAt});
        return store_.Update(username, std::move(changes));
    }

    Status DeleteFlashcard(std::string_view username, uint64_t flashcardID) override {
        return store_.Delete(username, flashcardID);
    }

  private:
    ItemStore store_;
};

}  // namespace

std::shared_ptr<ArticleFlashcardRepository> NewArticleFlashcardRepository(storage::Handle db) {
    return std::make_shared<articleFlashcardRepository>(std::move(db));
}

}  // namespace tenvar::repo
