#include "services/article.hpp"

#include <string>
#include <utility>

#include "models/console_lines.hpp"

namespace tenvar::services {

namespace {

constexpr std::string_view kUsernameColumn = "username";
constexpr std::string_view kNameColumn = "name";

// Passes a listing on and notes whether it had any article.
class NoticesAny final : public repo::ListingVisitor {
  public:
    explicit NoticesAny(repo::ListingVisitor& each) : each_(each) {}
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

class articleService final : public ArticleService {
  public:
    articleService(std::shared_ptr<repo::ArticleRepository> repo, std::shared_ptr<search::Client> search)
        : repo_(std::move(repo)), search_(std::move(search)) {}

    Result<uint64_t> CreateNewArticle(std::string_view username, models::Articles article) override {
        models::Articles fresh;
        fresh.Username = username;
        fresh.Name = std::move(article.Name);
        fresh.Authors = std::move(article.Authors);
        fresh.Use = std::move(article.Use);
        fresh.Description = std::move(article.Description);
        return repo_->CreateArticle(std::move(fresh));
    }

    Status DeleteArticle(std::string_view username, uint64_t id) override {
        models::console::Print(models::console::kDeleting);
        return repo_->Delete(id, username);
    }

    Result<std::vector<models::ArticleSearch>> FetchArticlesFromGoogleScholar(std::string_view query) override {
        return search_->FetchArticles(query);
    }

    Status FindArticlesWithSimilarTitles(std::string_view query, const repo::ArticleVisitor& each) override {
        return repo_->EachWithSimilarTitle(query, each);
    }

    Status FindByName(std::string_view name, repo::ListingVisitor& each) override {
        return NonEmpty(kNameColumn, name, each);
    }

    Status FindByUsername(std::string_view username, repo::ListingVisitor& each) override {
        return NonEmpty(kUsernameColumn, username, each);
    }

    Result<models::Page<models::Articles>> PageByUsername(std::string_view username,
                                                          const models::PageRequest& page) override {
        return NonEmptyPage(kUsernameColumn, username, page);
    }

    Result<models::Page<models::Articles>> PageByName(std::string_view name, const models::PageRequest& page) override {
        return NonEmptyPage(kNameColumn, name, page);
    }

    Status WithItems(std::vector<models::Articles> articles, repo::ListingVisitor& each) override {
        return repo_->EachWithItems(std::move(articles), each);
    }

    Status UpdateArticle(std::string_view username, uint64_t id, const models::Articles& article) override {
        models::Articles content;
        content.ID = id;
        content.Username = username;
        content.Name = article.Name;
        content.Authors = article.Authors;
        content.Use = article.Use;
        content.Description = article.Description;
        content.UpdatedAt = Time::Now();
        return repo_->Update(id, content);
    }

  private:
    // A listing never ends empty without an error.
    Status NonEmpty(std::string_view column, std::string_view value, repo::ListingVisitor& each) {
        NoticesAny noticing(each);
        Status listed = repo_->EachByField(column, value, noticing);
        if (listed && !noticing.any) return Fail(Error::NotFound(Error::Subject::kArticle));
        return listed;
    }

    // A page is empty like a listing: past the last article or for a
    // value without articles.
    Result<models::Page<models::Articles>> NonEmptyPage(std::string_view column,
                                                        std::string_view value,
                                                        const models::PageRequest& page) {
        Result<models::Page<models::Articles>> found = repo_->PageByField(column, value, page);
        if (found && found->items.empty()) return Fail(Error::NotFound(Error::Subject::kArticle));
        return found;
    }

    std::shared_ptr<repo::ArticleRepository> repo_;
    std::shared_ptr<search::Client> search_;
};

}  // namespace

std::shared_ptr<ArticleService> NewArticleService(std::shared_ptr<repo::ArticleRepository> repo,
                                                  std::shared_ptr<search::Client> search) {
    return std::make_shared<articleService>(std::move(repo), std::move(search));
}

}  // namespace tenvar::services
