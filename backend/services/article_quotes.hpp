#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "repo/article_quotes.hpp"
#include "support/error.hpp"

namespace tenvar::services {

// What a client may set on a new quote.
struct NewQuote {
    int64_t GroupNum = 0;
    int64_t Priority = 0;
    std::string Fact;
};

// What a client may change on the quote ID.
struct QuoteChange {
    uint64_t ID = 0;
    int64_t GroupNum = 0;
    int64_t Priority = 0;
    std::string Fact;
};

// Quotes of the caller's articles; a list is written whole or not at all.
class ArticleQuoteService {
  public:
    virtual ~ArticleQuoteService() = default;
    virtual Status CreateQuotes(std::string_view username, uint64_t articleID, const std::vector<NewQuote>& quotes) = 0;
    // articleID 0 leaves each quote under its article.
    virtual Status UpdateQuotes(std::string_view username,
                                uint64_t articleID,
                                const std::vector<QuoteChange>& quotes) = 0;
    virtual Status DeleteQuote(std::string_view username, uint64_t quoteID) = 0;
};

std::shared_ptr<ArticleQuoteService> NewArticleQuoteService(std::shared_ptr<repo::ArticleQuoteRepository> repo);

}  // namespace tenvar::services
