/*
 * Serves the quote requests: a list of new quotes for one article, a list of changes to existing
 * ones, and the removal of a single quote. The Describe tables tell the body parser which JSON key
 * fills which member, both for the two request bodies and for the elements of their lists. The
 * handlers share one order, which is the caller, then the body or path id, then the service, and
 * they return at the first step that fails.
 */
#include "controller/article_quotes.hpp"

#include <optional>

#include "controller/article_caller.hpp"
#include "controller/ids.hpp"
#include "controller/item_failure.hpp"

namespace tenvar::models {

template <>
const RecordInfo& Describe<services::NewQuote>() {
    // The second text is the JSON key, so GroupNum is read from grp_num; renaming the member
    // leaves clients alone, but changing the key breaks them.
    static const FieldInfo fields[] = {
        Field<&services::NewQuote::GroupNum>("GroupNum", "grp_num"),
        Field<&services::NewQuote::Priority>("Priority", "priority"),
        Field<&services::NewQuote::Fact>("Fact", "fact"),
    };
    static const RecordInfo info{"NewQuote", fields};
    return info;
}

template <>
const RecordInfo& Describe<services::QuoteChange>() {
    static const FieldInfo fields[] = {
        Field<&services::QuoteChange::ID>("ID", "id"),
        Field<&services::QuoteChange::GroupNum>("GroupNum", "grp_num"),
        Field<&services::QuoteChange::Priority>("Priority", "priority"),
        Field<&services::QuoteChange::Fact>("Fact", "fact"),
    };
    static const RecordInfo info{"QuoteChange", fields};
    return info;
}

template <>
const RecordInfo& Describe<controller::CreateQuotesRequest>() {
    static const FieldInfo fields[] = {
        Field<&controller::CreateQuotesRequest::ArticleID>("ArticleID", "article_id"),
        Field<&controller::CreateQuotesRequest::Quotes>("Quotes", "Quotes"),
    };
    static const RecordInfo info{"CreateQuotesRequest", fields};
    return info;
}

template <>
const RecordInfo& Describe<controller::UpdateQuotesRequest>() {
    static const FieldInfo fields[] = {
        Field<&controller::UpdateQuotesRequest::ArticleID>("ArticleID", "article_id"),
        Field<&controller::UpdateQuotesRequest::Quotes>("Quotes", "Quotes"),
    };
    static const RecordInfo info{"UpdateQuotesRequest", fields};
    return info;
}

}  // namespace tenvar::models

namespace tenvar::controller {

namespace {
constexpr std::string_view kQuoteMissing = "Quote not found";
}  // namespace

Status ArticleQuoteController::CreateQuote(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    CreateQuotesRequest body;
    if (Status s = c.BodyParser(body); !s) return s;
    // An article_id of "42" becomes the number 42; text that yields no id ends the request with a
    // 400 before the service is called.
    std::optional<uint64_t> article_id = ParseArticleID(body.ArticleID);
    if (!article_id) return c.Error(400, "Invalid article ID");
    if (Status s = Service->CreateQuotes(*username, *article_id, body.Quotes); !s) {
        return AnswerItemFailure(c, s.error(), kQuoteMissing, "Error creating quote");
    }
    return c.Message(201, "Quotes created successfully");
}

Status ArticleQuoteController::UpdateQuote(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    UpdateQuotesRequest body;
    if (Status s = c.BodyParser(body); !s) return s;
    std::optional<uint64_t> article_id = ParseArticleID(body.ArticleID);
    if (!article_id) return c.Error(400, "Invalid article ID");
    // One Status covers the whole list and the texts passed on are fixed, so the answer does not
    // tell which element failed.
    if (Status s = Service->UpdateQuotes(*username, *article_id, body.Quotes); !s) {
        return AnswerItemFailure(c, s.error(), kQuoteMissing, "Error updating quote");
    }
    return c.Message(200, "Quotes updated successfully");
}

Status ArticleQuoteController::DeleteQuote(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    // No body is read for a removal: the path id and the caller's username are all the service
    // gets.
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, "Invalid quote ID");
    if (Status s = Service->DeleteQuote(*username, *id); !s) {
        return AnswerItemFailure(c, s.error(), kQuoteMissing, "Error deleting quote");
    }
    return c.Message(200, "Quote deleted successfully");
}

}  // namespace tenvar::controller
