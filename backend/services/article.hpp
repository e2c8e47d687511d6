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
#include "services/clock.hpp"
#include "support/error.hpp"

namespace tenvar::services {

class ArticleService {
  public:
    // `search` answers FetchArticlesFromGoogleScholar; `clock` dates an update.
    ArticleService(std::shared_ptr<repo::ArticleRepository> repo, std::shared_ptr<search::Client> search, Clock clock);

    // A new article of username with the four text fields of `article`;
    // everything else the request carried is dropped. Returns the new id.
    Result<uint64_t> CreateNewArticle(std::string_view username, models::Articles article);
    // Soft-deletes username's own live article; NotFound(kArticle) when there is none.
    Status DeleteArticle(std::string_view username, uint64_t id);
    // The results of the scholarly web search for query.
    Result<std::vector<models::ArticleSearch>> FetchArticlesFromGoogleScholar(std::string_view query);
    // The live articles whose name contains query, without their items,
    // handed to `each` as they are read. Stops at the first failure.
    Status FindArticlesWithSimilarTitles(std::string_view query, const repo::ArticleVisitor& each);
    // Live articles with that exact name, with items, handed to `each` as
    // they are read; NotFound(kArticle) for none. Stops at the first failure.
    Status FindByName(std::string_view name, repo::ListingVisitor& each);
    // Live articles of that user, with items, handed to `each` as they are
    // read; NotFound(kArticle) for none. Stops at the first failure.
    Status FindByUsername(std::string_view username, repo::ListingVisitor& each);
    // One page of the live articles of that user, or of that exact name, in
    // the order of their ids, without their items (WithItems reads them);
    // NotFound(kArticle) for an empty page.
    Result<models::Page<models::Articles>> PageByUsername(std::string_view username, const models::PageRequest& page);
    Result<models::Page<models::Articles>> PageByName(std::string_view name, const models::PageRequest& page);
    // The articles of a page, in their order, with their items, handed to
    // `each` as they are read. Stops at the first failure.
    Status WithItems(std::vector<models::Articles> articles, repo::ListingVisitor& each);
    // Replaces the four text fields of username's own live article;
    // NotFound(kArticle) when there is none. The owner never changes.
    Status UpdateArticle(std::string_view username, uint64_t id, const models::Articles& article);

  private:
    std::shared_ptr<repo::ArticleRepository> repo_;
    std::shared_ptr<search::Client> search_;
    Clock clock_;
};

std::shared_ptr<ArticleService> NewArticleService(std::shared_ptr<repo::ArticleRepository> repo,
                                                  std::shared_ptr<search::Client> search,
                                                  Clock clock);

}  // namespace tenvar::services
