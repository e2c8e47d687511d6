#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "models/articles.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// Writes the links of the caller's articles. A list is written in one
// transaction. Failures: ArticleMissing() when an article is not the caller's
// live article, a not-found error (IsItemMissing) when a link is not the
// caller's, else the database's error.
class ArticleLinkRepository {
  public:
    virtual ~ArticleLinkRepository() = default;
    virtual Status CreateLinks(std::string_view username, std::vector<models::ArticleLinks> links) = 0;
    // Each record's ID names the link to change; only its non-empty members are written.
    virtual Status UpdateLinks(std::string_view username, std::vector<models::ArticleLinks> links) = 0;
    virtual Status DeleteLink(std::string_view username, uint64_t linkID) = 0;
};

std::shared_ptr<ArticleLinkRepository> NewArticleLinkRepository(storage::Handle db);

}  // namespace tenvar::repo
