#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "models/describe.hpp"
#include "services/article_flashcards.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// POST /flashcards: article_id is the decimal id as a JSON string. tries and
// wrong are read and then dropped: a new card starts at 0.
struct CreateFlashcardRequest {
    std::string ArticleID;
    std::string Answer;
    std::string Question;
    int64_t Tries = 0;
    int64_t Wrong = 0;
};

class ArticleFlashcardController {
  public:
    explicit ArticleFlashcardController(std::shared_ptr<services::ArticleFlashcardService> service)
        : Service(std::move(service)) {}

    Status CreateFlashcard(web::Context& c);
    // The body is an ArticleFlashcards record, article_id a JSON number.
    Status UpdateFlashcard(web::Context& c);
    Status DeleteFlashcard(web::Context& c);

    std::shared_ptr<services::ArticleFlashcardService> Service;
};

}  // namespace tenvar::controller

namespace tenvar::models {
template <>
const RecordInfo& Describe<controller::CreateFlashcardRequest>();
}  // namespace tenvar::models
