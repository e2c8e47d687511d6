/*
 * Sits between the callers and the article repository and search client, most methods passing
 * straight through to one of them. What it adds is small: it decides which fields of a given
 * article are stored, turns empty listings and pages into a not-found error, and stamps updates
 * with the time. Listings are streamed to the caller's visitor and not collected here.
 */
#include "services/article.hpp"

#include <string>
#include <utility>

#include "models/console_lines.hpp"
#include "models/missing.hpp"

namespace tenvar::services {

namespace {

// The columns searched are fixed here; callers supply only the value to look for.
constexpr std::string_view kUsernameColumn = "username";
constexpr std::string_view kNameColumn = "name";

// Passes a listing on and notes whether it had any article.
class NoticesAny final : public repo::ListingVisitor {
  public:
    explicit NoticesAny(repo::ListingVisitor& each) : each_(each) {}
    // The flag is set before passing the article on, so it also holds when the receiving visitor
    // returns an error.
    Status Article(const models::Articles& article) override {
        any = true;
        return each_.Article(article);
    }
    Status Links(std::span<const models::ArticleLinks> batch) override { return each_.Links(batch); }
    Status Quotes(std::span<const models::ArticleQuotes> batch) override { return each_.Quotes(batch); }
    Status Flashcards(std::span<const models::ArticleFlashcards> batch) override { return each_.Flashcards(batch); }
    Status ArticleEnd() override { return each_.ArticleEnd(); }

    bool any = false;

  private:
    repo::ListingVisitor& each_;
};

// A listing never ends empty without an error.
Status NonEmpty(repo::ArticleRepository& repo,
                std::string_view column,
                std::string_view value,
                repo::ListingVisitor& each) {
    // Articles reach the caller's visitor while the listing runs, so an error can still follow
    // articles already delivered. Not-found can't: it is returned only when none was passed on.
    NoticesAny noticing(each);
    Status listed = repo.EachByField(column, value, noticing);
    // The repository's own error comes first; a listing that failed before its first article must
    // not be reported as not found.
    if (listed && !noticing.any) return Fail(Error::NotFound(models::missing::kArticle));
    return listed;
}

// A page is empty like a listing: past the last article or for a value
// without articles.
Result<models::Page<models::Articles>> NonEmptyPage(repo::ArticleRepository& repo,
                                                    std::string_view column,
                                                    std::string_view value,
                                                    const models::PageRequest& page) {
    Result<models::Page<models::Articles>> found = repo.PageByField(column, value, page);
    if (found && found->items.empty()) return Fail(Error::NotFound(models::missing::kArticle));
    return found;
}

}  // namespace

// The methods use both pointers without a null check, so a repository and a search client must be
// given.
ArticleService::ArticleService(std::shared_ptr<repo::ArticleRepository> repo,
                               std::shared_ptr<search::Client> search,
                               Clock clock)
    : repo_(std::move(repo)), search_(std::move(search)), clock_(std::move(clock)) {}

// Copies just four fields into a fresh article and takes the owner from username. An ID, Username
// or UpdatedAt that came in with the argument is dropped, so a caller can't choose them through
// the article.
Result<uint64_t> ArticleService::CreateNewArticle(std::string_view username, models::Articles article) {
    models::Articles fresh;
    fresh.Username = username;
    fresh.Name = std::move(article.Name);
    fresh.Authors = std::move(article.Authors);
    fresh.Use = std::move(article.Use);
    fresh.Description = std::move(article.Description);
    return repo_->CreateArticle(std::move(fresh));
}

Status ArticleService::DeleteArticle(std::string_view username, uint64_t id) {
    // Printed before the attempt, so the line appears even when the deletion then fails.
    models::console::Print(models::console::kDeleting);
    return repo_->Delete(id, username);
}

Result<std::vector<models::ArticleSearch>> ArticleService::FetchArticlesFromGoogleScholar(std::string_view query) {
    return search_->FetchArticles(query);
}

// Unlike the two listings below, a search that finds nothing isn't turned into not-found here; the
// repository's status is returned as it is.
Status ArticleService::FindArticlesWithSimilarTitles(std::string_view query, const repo::ArticleVisitor& each) {
    return repo_->EachWithSimilarTitle(query, each);
}

Status ArticleService::FindByName(std::string_view name, repo::ListingVisitor& each) {
    return NonEmpty(*repo_, kNameColumn, name, each);
}

Status ArticleService::FindByUsername(std::string_view username, repo::ListingVisitor& each) {
    return NonEmpty(*repo_, kUsernameColumn, username, each);
}

Result<models::Page<models::Articles>> ArticleService::PageByUsername(std::string_view username,
                                                                      const models::PageRequest& page) {
    // A page number past the end and a user without articles give the same not-found error, so
    // callers can't tell them apart by it.
    return NonEmptyPage(*repo_, kUsernameColumn, username, page);
}

Result<models::Page<models::Articles>> ArticleService::PageByName(std::string_view name,
                                                                  const models::PageRequest& page) {
    return NonEmptyPage(*repo_, kNameColumn, name, page);
}

// Takes the list over and moves it on to the repository. An empty list isn't made an error here.
Status ArticleService::WithItems(std::vector<models::Articles> articles, repo::ListingVisitor& each) {
    return repo_->EachWithItems(std::move(articles), each);
}

// Builds the new content from the same four fields as CreateNewArticle, with the ID and owner
// taken from the parameters, so differing values inside article have no effect. All four are
// handed over as they are: a field left empty by the caller is passed on empty, not filled from
// the stored article.
Status ArticleService::UpdateArticle(std::string_view username, uint64_t id, const models::Articles& article) {
    models::Articles content;
    content.ID = id;
    content.Username = username;
    content.Name = article.Name;
    content.Authors = article.Authors;
    content.Use = article.Use;
    content.Description = article.Description;
    // The time comes from the clock given at construction, not from the caller's article, so a
    // fixed clock gives repeatable results.
    content.UpdatedAt = clock_();
    return repo_->Update(id, content);
}

std::shared_ptr<ArticleService> NewArticleService(std::shared_ptr<repo::ArticleRepository> repo,
                                                  std::shared_ptr<search::Client> search,
                                                  Clock clock) {
    return std::make_shared<ArticleService>(std::move(repo), std::move(search), std::move(clock));
}

}  // namespace tenvar::services
