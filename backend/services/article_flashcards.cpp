/*
 * Turns flashcard calls into repository calls. Creation builds a fresh record from the values it
 * accepts, while update and delete pass their arguments straight on; the username goes along each
 * time, and the repository's status comes back unchanged. The implementing class is local to this
 * file, so callers reach it through the factory, as the abstract interface.
 */
#include "services/article_flashcards.hpp"

#include <utility>

namespace tenvar::services {

namespace {

class articleFlashcardService final : public ArticleFlashcardService {
  public:
    explicit articleFlashcardService(std::shared_ptr<repo::ArticleFlashcardRepository> repo) : repo_(std::move(repo)) {}

    Status CreateFlashcard(std::string_view username,
                           uint64_t articleID,
                           std::string answer,
                           std::string question,
                           int64_t /*tries*/,
                           int64_t /*wrong*/) override {
        // Fields not assigned here, the ID among them, keep what the record's own construction
        // gives them.
        models::ArticleFlashcards record;
        record.ArticleID = articleID;
        record.Answer = std::move(answer);
        record.Question = std::move(question);
        return repo_->CreateFlashcard(username, std::move(record));
    }

    Status UpdateFlashcard(std::string_view username,
                           uint64_t flashcardID,
                           models::ArticleFlashcards updatedFlashcard) override {
        // Unlike creation, this hands on the caller's whole record, so its counters reach the
        // repository as given.
        return repo_->UpdateFlashcard(username, flashcardID, std::move(updatedFlashcard));
    }

    Status DeleteFlashcard(std::string_view username, uint64_t flashcardID) override {
        return repo_->DeleteFlashcard(username, flashcardID);
    }

  private:
    std::shared_ptr<repo::ArticleFlashcardRepository> repo_;
};

}  // namespace

std::shared_ptr<ArticleFlashcardService> NewArticleFlashcardService(
    std::shared_ptr<repo::ArticleFlashcardRepository> repo) {
    return std::make_shared<articleFlashcardService>(std::move(repo));
}

}  // namespace tenvar::services
