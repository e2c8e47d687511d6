/*
 * Handles the requests that create, change and delete a flashcard, and describes the creation body
 * field by field so that the body parser can fill it. A handler settles the caller first, then
 * reads the ids and the body, and only then calls the service, so a request turned away earlier
 * never reaches it. Service failures go to AnswerItemFailure with two texts, one for a missing
 * card and one for the failed operation.
 */
#include "controller/article_flashcards.hpp"

#include <optional>
#include <utility>

#include "controller/article_caller.hpp"
#include "controller/ids.hpp"
#include "controller/item_failure.hpp"
#include "models/articles.hpp"

namespace tenvar::models {

template <>
const RecordInfo& Describe<controller::CreateFlashcardRequest>() {
    // Both tables are static because the function returns a reference to info, which is built from
    // fields; they are set up on the first call.
    static const FieldInfo fields[] = {
        Field<&controller::CreateFlashcardRequest::ArticleID>("ArticleID", "article_id"),
        Field<&controller::CreateFlashcardRequest::Answer>("Answer", "answer"),
        Field<&controller::CreateFlashcardRequest::Question>("Question", "question"),
        Field<&controller::CreateFlashcardRequest::Tries>("Tries", "tries"),
        Field<&controller::CreateFlashcardRequest::Wrong>("Wrong", "wrong"),
    };
    static const RecordInfo info{"CreateFlashcardRequest", fields};
    return info;
}

}  // namespace tenvar::models

namespace tenvar::controller {

namespace {
constexpr std::string_view kFlashcardMissing = "Flashcard not found";
}  // namespace

Status ArticleFlashcardController::CreateFlashcard(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    CreateFlashcardRequest body;
    // A body that does not decode is handed back as the parser's own error here, while
    // UpdateFlashcard answers it with a 400.
    if (Status s = c.BodyParser(body); !s) return s;
    std::optional<uint64_t> article_id = ParseArticleID(body.ArticleID);
    if (!article_id) return c.Error(400, "Invalid article ID");
    Status s = Service->CreateFlashcard(*username, *article_id, std::move(body.Answer), std::move(body.Question),
                                        body.Tries, body.Wrong);
    if (!s) return AnswerItemFailure(c, s.error(), kFlashcardMissing, "Error creating flashcard");
    return c.Message(201, "Flashcard created successfully");
}

Status ArticleFlashcardController::UpdateFlashcard(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    // The card's id comes from the path and is checked before the body, so a request with both
    // wrong gets the id's 400.
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, "Invalid flashcard ID");
    models::ArticleFlashcards body;
    if (!c.BodyParser(body)) return c.Error(400, "Invalid request body");
    if (Status s = Service->UpdateFlashcard(*username, *id, std::move(body)); !s) {
        return AnswerItemFailure(c, s.error(), kFlashcardMissing, "Error updating flashcard");
    }
    return c.Message(200, "Flashcard updated successfully");
}

Status ArticleFlashcardController::DeleteFlashcard(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, "Invalid flashcard ID");
    if (Status s = Service->DeleteFlashcard(*username, *id); !s) {
        return AnswerItemFailure(c, s.error(), kFlashcardMissing, "Error deleting flashcard");
    }
    return c.Message(200, "Flashcard deleted successfully");
}

}  // namespace tenvar::controller
