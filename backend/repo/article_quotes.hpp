#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "models/articles.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// Writes the quotes of the caller's articles; failures as for the link store.
class ArticleQuoteRepository {
  public:
    virtual ~ArticleQuoteRepository() = default;
    virtual Status CreateQuotes(std::string_view username, std::vector<models::ArticleQuotes> quotes) = 0;
    // Each record's ID names the quote to change; only its non-empty members are written.
    virtual Status UpdateQuotes(std::string_view username, std::vector<models::ArticleQuotes> quotes) = 0;
    virtual Status DeleteQuote(std::string_view username, uint64_t quoteID) = 0;
};

std::shared_ptr<ArticleQuoteRepository> NewArticleQuoteRepository(storage::Handle db);

}  // namespace tenvar::repo
