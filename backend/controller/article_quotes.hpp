#pragma once

#include <memory>
#include <string>
#include <vector>

#include "models/describe.hpp"
#include "services/article_quotes.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// POST /quotes: article_id is the decimal id as a JSON string.
struct CreateQuotesRequest {
    std::string ArticleID;
    std::vector<services::NewQuote> Quotes;
};

// PUT /quotes/:id: the elements' ids name the quotes; the path id plays no part.
struct UpdateQuotesRequest {
    std::string ArticleID;
    std::vector<services::QuoteChange> Quotes;
};

class ArticleQuoteController {
  public:
    explicit ArticleQuoteController(std::shared_ptr<services::ArticleQuoteService> service)
        : Service(std::move(service)) {}

    Status CreateQuote(web::Context& c);
    Status UpdateQuote(web::Context& c);
    Status DeleteQuote(web::Context& c);

    std::shared_ptr<services::ArticleQuoteService> Service;
};

}  // namespace tenvar::controller

namespace tenvar::models {
template <>
const RecordInfo& Describe<services::NewQuote>();
template <>
const RecordInfo& Describe<services::QuoteChange>();
template <>
const RecordInfo& Describe<controller::CreateQuotesRequest>();
template <>
const RecordInfo& Describe<controller::UpdateQuotesRequest>();
}  // namespace tenvar::models
