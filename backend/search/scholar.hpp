#pragma once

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

// The same with the settings SCHOLAR_BASE_URL and SCHOLAR_TIMEOUT read from
// the environment at each call.
Result<std::vector<models::ArticleSearch>> FetchArticlesFromGoogleScholar(std::string_view query);

}  // namespace tenvar::search
