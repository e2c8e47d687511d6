#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "models/article_search.hpp"
#include "search/settings.hpp"
#include "support/error.hpp"

namespace tenvar::search {

// Downloads the result page for query from the scholarly search service and
// reads its results. Prints on standard output the query, then the request's
// error text or "<nil>", and after a request that got no answer also "[]".
// A page without results gives an empty list.
Result<std::vector<models::ArticleSearch>> FetchArticlesFromGoogleScholar(std::string_view query,
                                                                          const ScholarSettings& settings);

// The search as its callers hold it: built once at start-up over its
// settings, shared by every request.
class Client {
  public:
    virtual ~Client() = default;
    // FetchArticlesFromGoogleScholar with the client's settings.
    virtual Result<std::vector<models::ArticleSearch>> FetchArticles(std::string_view query) = 0;
};

std::shared_ptr<Client> NewScholarClient(ScholarSettings settings);

}  // namespace tenvar::search
