/*
 * Feeds errors to ReplyTo together with a handler's failure table and compares the status and text
 * that come back. The table decides what a failure means, so one error gets different replies
 * under different tables. An empty reply text stands for the error's own text, and kHandBack means
 * that no answer is made and the error is handed back. The second test covers the step before,
 * where Error::Http turns a web status into an error kind.
 */
#include "controller/failure_answers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "models/missing.hpp"

namespace tenvar::controller {
namespace failure_answers_test {

namespace missing = models::missing;

// Table for one sort of item, built from its missing mark and two messages. The cases show that it
// also answers for a missing article, although no argument mentions one.
const auto kLinkCreateFailures = ItemFailures(missing::kLink, "Link not found", "Error creating link");

struct Case {
    const char* what;
    FailureTable table;
    Error error;
    Reply reply;
};

TEST(FailureAnswersTest, EachKindGetsTheAnswerOfItsHandlersTable) {
    // Given a text alone, the error keeps its default kind and status, so it falls to the table's
    // general answer: 500 for an update, 404 for a listing, a hand-back for a delete.
    const Error database{"ERROR: refused (SQLSTATE P0001)"};
    // A not-found error matches by the thing it names: under kReviewCardFailures a missing
    // flashcard gives 404 but a missing article 500. Errors made by Error::Http keep their own
    // answer: under kUpdateArticleFailures the 422 is handed back, whereas a plain not-found that
    // names nothing gives 500.
    const Case cases[] = {
        {"article missing on update",
         kUpdateArticleFailures,
         Error::NotFound(missing::kArticle),
         {404, "Article not found"}},
        {"another thing missing is no missing article",
         kUpdateArticleFailures,
         Error::NotFound(),
         {500, "Error updating article"}},
        {"database failure on update", kUpdateArticleFailures, database, {500, "Error updating article"}},
        {"article missing on delete",
         kDeleteArticleFailures,
         Error::NotFound(missing::kArticle),
         {404, "Article not found"}},
        {"database failure on delete is handed back", kDeleteArticleFailures, database, kHandBack},
        {"a listing's failure reads as no article", kListArticlesFailures, database, {404, "Article not found"}},
        {"no article of that name",
         kArticlesByNameFailures,
         Error::NotFound(missing::kArticle),
         {500, "Error fetching articles"}},
        {"search failure answers with its own text", kSearchFailures, database, {500, ""}},

        {"item's article missing", kLinkCreateFailures, Error::NotFound(missing::kArticle), {404, "Article not found"}},
        {"item missing", kLinkCreateFailures, Error::NotFound(missing::kLink), {404, "Link not found"}},
        {"another kind's item is not this kind's",
         kLinkCreateFailures,
         Error::NotFound(missing::kQuote),
         {500, "Error creating link"}},
        {"unique violation",
         kLinkCreateFailures,
         Error{"duplicate key", 0, Error::Kind::kUniqueViolation},
         {500, "Error creating link"}},

        {"invalid review input answers with its own text",
         kReviewCardFailures,
         Error::Invalid("reviewed_at"),
         {400, ""}},
        {"card missing", kReviewCardFailures, Error::NotFound(missing::kFlashcard), {404, "Flashcard not found"}},
        {"review's article missing is no missing card",
         kReviewCardFailures,
         Error::NotFound(missing::kArticle),
         {500, "Error reviewing flashcard"}},
        {"review queue", kDueCardsFailures, database, {500, "Error loading the review queue"}},
        {"review statistics", kReviewStatsFailures, database, {500, "Error loading review statistics"}},

        {"account: user missing is handed back", kAccountFailures, Error::NotFound(missing::kUser), kHandBack},
        {"account: wrong password is handed back", kAccountFailures, Error::Invalid("incorrect current password"),
         kHandBack},

        {"caller: a token the handlers' rules refuse",
         kCallerFailures,
         Error::Invalid("token is expired"),
         {401, "Error when parsing jwt"}},
        {"caller: a token that names nobody",
         kCallerFailures,
         Error::NotFound(missing::kUser),
         {404, "Username not found from JWT token"}},
        {"caller: another missing thing is no missing username",
         kCallerFailures,
         Error::NotFound(missing::kArticle),
         {401, "Error when parsing jwt"}},

        {"a web-layer failure keeps its own answer", kUpdateArticleFailures, Error::Http(422, "Unprocessable Entity"),
         kHandBack},
        {"a web-layer not-found is no missing article", kDeleteArticleFailures, Error::Http(404, "Cannot GET /x"),
         kHandBack},
        {"an empty table hands everything back", FailureTable{}, database, kHandBack},
    };
    for (const Case& c : cases) {
        const Reply got = ReplyTo(c.error, c.table);
        EXPECT_EQ(got.status, c.reply.status) << c.what;
        EXPECT_EQ(got.text, c.reply.text) << c.what;
    }
}

TEST(FailureAnswersTest, WebLayerStatusesHaveKinds) {
    struct StatusCase {
        int status;
        Error::Kind kind;
    };
    // Several statuses share a kind: 400, 405 and 422 are all invalid input. The kind alone can't
    // restore the answer, so the number has to survive in status.
    const StatusCase cases[] = {
        {400, Error::Kind::kInvalidInput}, {404, Error::Kind::kNotFound},     {405, Error::Kind::kInvalidInput},
        {409, Error::Kind::kConflict},     {422, Error::Kind::kInvalidInput}, {500, Error::Kind::kInternal},
        {503, Error::Kind::kUnavailable},
    };
    for (const StatusCase& c : cases) {
        const Error e = Error::Http(c.status, "text");
        EXPECT_EQ(e.kind, c.kind) << c.status;
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.text, "text");
    }
    // A web 404 names kPath as the missing thing, which keeps it apart from a missing article or
    // item.
    EXPECT_TRUE(Error::Http(404, "Cannot GET /x").IsNotFound(Error::kPath));
}

}  // namespace failure_answers_test
}  // namespace tenvar::controller
