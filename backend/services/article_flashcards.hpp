#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "models/articles.hpp"
#include "repo/article_flashcards.hpp"
#include "support/error.hpp"

namespace tenvar::services {

// Flashcards of the caller's articles.
class ArticleFlashcardService {
  public:
    virtual ~ArticleFlashcardService() = default;
    // A new card always starts with 0 tries and 0 wrong answers; `tries` and `wrong` are dropped.
    virtual Status CreateFlashcard(std::string_view username,
                                   uint64_t articleID,
                                   std::string answer,
                                   std::string question,
                                   int64_t tries,
                                   int64_t wrong) = 0;
    virtual Status UpdateFlashcard(std::string_view username,
                                   uint64_t flashcardID,
                                   models::ArticleFlashcards updatedFlashcard) = 0;
    virtual Status DeleteFlashcard(std::string_view username, uint64_t flashcardID) = 0;
};

std::shared_ptr<ArticleFlashcardService> NewArticleFlashcardService(
    std::shared_ptr<repo::ArticleFlashcardRepository> repo);

}  // namespace tenvar::services
