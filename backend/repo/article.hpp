#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "models/articles.hpp"
#include "models/page.hpp"
#include "repo/clock.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// Takes one article of a listing; a failure stops the listing.
using ArticleVisitor = std::function<Status(const models::Articles&)>;

// Takes a listing with its items as they are read. For each article, in the
// listing's order: Article (its item lists absent), then its links, its
// quotes and its flashcards in that order, each list in batches of a bounded
// number of rows (none for an empty list), each list in the order the
// database keeps its rows, then ArticleEnd. A failure stops the listing.
class ListingVisitor {
  public:
    virtual ~ListingVisitor() = default;
    virtual Status Article(const models::Articles& article) = 0;
    virtual Status Links(std::span<const models::ArticleLinks> batch) = 0;
    virtual Status Quotes(std::span<const models::ArticleQuotes> batch) = 0;
    virtual Status Flashcards(std::span<const models::ArticleFlashcards> batch) = 0;
    virtual Status ArticleEnd() = 0;
};

// Reads and writes the articles table. Articles are deleted softly: the row
// stays with deleted_at set. Listings hand their articles over one at a time,
// in the order the database returns them, so no listing is held whole.
class ArticleRepository {
  public:
    ArticleRepository(storage::Handle db, Clock clock);

    // The live articles whose column `field` equals `value`, each with its
    // links, quotes and flashcards, handed to `each` as they are read; none
    // when none matches. `field` must name a column of articles; it is
    // checked against that fixed list before it goes into the SQL text.
    // Neither the articles nor the items of an article are held whole, so a
    // listing's memory does not grow with its size. Stops at the first
    // failure, the database's or each's.
    Status EachByField(std::string_view field, std::string_view value, ListingVisitor& each);
    // The same, collected into a list (an empty one when none matches), each
    // article with present item lists ([] when it has none).
    Result<std::vector<models::Articles>> SelectByField(std::string_view field, std::string_view value);
    // One page of those articles in the order of their ids (at most
    // page.limit, ids above page.after), without their items (see
    // EachWithItems); an empty page when none is left. `more` says whether
    // articles past the page remain.
    Result<models::Page<models::Articles>> PageByField(std::string_view field,
                                                       std::string_view value,
                                                       const models::PageRequest& page);
    // These articles, in this order, with their items, handed to `each` as
    // EachByField does.
    Status EachWithItems(std::vector<models::Articles> articles, ListingVisitor& each);
    // Inserts the article row (items are not written) and returns its new id.
    Result<uint64_t> CreateArticle(models::Articles article);
    // Replaces name, authors, use and description of the live article with
    // that id owned by updatedArticle.Username. NotFound(kArticle) when no
    // such article exists.
    Status Update(uint64_t articleID, const models::Articles& updatedArticle);
    // Soft-deletes the live article with that id owned by username; its
    // items stay. NotFound(kArticle) when no such article exists.
    Status Delete(uint64_t articleID, std::string_view username);
    // The live articles whose name contains `name` as a LIKE pattern (so % and
    // _ are wildcards, letter case counts), without their items, handed to
    // `each` as the rows arrive. Stops at the first failure.
    Status EachWithSimilarTitle(std::string_view name, const ArticleVisitor& each);
    // The same, collected into a list.
    Result<std::vector<models::Articles>> FindArticlesWithSimilarTitles(std::string_view name);

  private:
    storage::Handle DB;
    Clock clock_;
};

std::shared_ptr<ArticleRepository> NewArticleRepository(storage::Handle db, Clock clock = Time::Now);

}  // namespace tenvar::repo
