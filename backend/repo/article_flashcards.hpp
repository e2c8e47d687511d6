#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "models/articles.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// Writes the flashcards of the caller's articles; failures as for the link store.
class ArticleFlashcardRepository {
  public:
    virtual ~ArticleFlashcardRepository() = default;
    virtual Status CreateFlashcard(std::string_view username, models::ArticleFlashcards flashcard) = 0;
    // Writes the record's members as given, zero values included; the record's ID plays no part.
    virtual Status UpdateFlashcard(std::string_view username,
                                   uint64_t flashcardID,
                                   models::ArticleFlashcards updatedFlashcard) = 0;
    virtual Status DeleteFlashcard(std::string_view username, uint64_t flashcardID) = 0;
};

std::shared_ptr<ArticleFlashcardRepository> NewArticleFlashcardRepository(storage::Handle db);

}  // namespace tenvar::repo
