#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "models/articles.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// Reads and writes the articles table. Articles are deleted softly: the row
// stays with deleted_at set.
class ArticleRepository {
  public:
    virtual ~ArticleRepository() = default;

    // The live articles whose column `field` equals `value`, each with its
    // links, quotes and flashcards (present lists, [] when it has none). An
    // empty list when none matches. `field` must name a column of articles;
    // it is checked against that fixed list before it goes into the SQL text.
    virtual Result<std::vector<models::Articles>> SelectByField(std::string_view field, std::string_view value) = 0;
    // Inserts the article row (items are not written) and returns its new id.
    virtual Result<uint64_t> CreateArticle(models::Articles article) = 0;
    // Replaces name, authors, use and description of the live article with
    // that id owned by updatedArticle.Username. Error::NotFound() when no
    // such article exists.
    virtual Status Update(uint64_t articleID, const models::Articles& updatedArticle) = 0;
    // Soft-deletes the live article with that id owned by username; its
    // items stay. Error::NotFound() when no such article exists.
    virtual Status Delete(uint64_t articleID, std::string_view username) = 0;
    // The live articles whose name contains `name` as a LIKE pattern (so % and
    // _ are wildcards, letter case counts), without their items.
    virtual Result<std::vector<models::Articles>> FindArticlesWithSimilarTitles(std::string_view name) = 0;
};

std::shared_ptr<ArticleRepository> NewArticleRepository(storage::Handle db);

}  // namespace tenvar::repo
