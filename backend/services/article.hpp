#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "models/article_search.hpp"
#include "models/articles.hpp"
#include "models/page.hpp"
#include "repo/article.hpp"
#include "search/scholar.hpp"
#include "support/error.hpp"

namespace tenvar::services {

class ArticleService {
  public:
    virtual ~ArticleService() = default;

    // A new article of username with the four text fields of `article`;
    // everything else the request carried is dropped. Returns the new id.
    virtual Result<uint64_t> CreateNewArticle(std::string_view username, models::Articles article) = 0;
    // Soft-deletes username's own live article; NotFound(kArticle) when there is none.
    virtual Status DeleteArticle(std::string_view username, uint64_t id) = 0;
    // The results of the scholarly web search for query.
    virtual Result<std::vector<models::ArticleSearch>> FetchArticlesFromGoogleScholar(std::string_view query) = 0;
    // The live articles whose name contains query, without their items,
    // handed to `each` as they are read. Stops at the first failure.
    virtual Status FindArticlesWithSimilarTitles(std::string_view query, const repo::ArticleVisitor& each) = 0;
    // Live articles with that exact name, with items, handed to `each` as
    // they are read; NotFound(kArticle) for none. Stops at the first failure.
    virtual Status FindByName(std::string_view name, repo::ListingVisitor& each) = 0;
    // Live articles of that user, with items, handed to `each` as they are
    // read; NotFound(kArticle) for none. Stops at the first failure.
    virtual Status FindByUsername(std::string_view username, repo::ListingVisitor& each) = 0;
    // One page of the live articles of that user, or of that exact name, in
    // the order of their ids, without their items (WithItems reads them);
    // NotFound(kArticle) for an empty page.
    virtual Result<models::Page<models::Articles>> PageByUsername(std::string_view username,
                                                                  const models::PageRequest& page) = 0;
    virtual Result<models::Page<models::Articles>> PageByName(std::string_view name,
                                                              const models::PageRequest& page) = 0;
    // The articles of a page, in their order, with their items, handed to
    // `each` as they are read. Stops at the first failure.
    virtual Status WithItems(std::vector<models::Articles> articles, repo::ListingVisitor& each) = 0;
    // Replaces the four text fields of username's own live article;
    // NotFound(kArticle) when there is none. The owner never changes.
    virtual Status UpdateArticle(std::string_view username, uint64_t id, const models::Articles& article) = 0;
};

// `search` answers FetchArticlesFromGoogleScholar.
std::shared_ptr<ArticleService> NewArticleService(std::shared_ptr<repo::ArticleRepository> repo,
                                                  std::shared_ptr<search::Client> search);

}  // namespace tenvar::services
