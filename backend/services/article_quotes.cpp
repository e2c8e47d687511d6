/*
 * Copies quote lists into repository records, keeping their order, and passes each list on in one
 * call together with the username. Creating and updating differ here only in the ID, which an
 * update carries over and a creation leaves as the record was constructed. Deletion needs no
 * record and goes straight through.
 */
#include "services/article_quotes.hpp"

#include <utility>

namespace tenvar::services {

namespace {

class articleQuoteService final : public ArticleQuoteService {
  public:
    explicit articleQuoteService(std::shared_ptr<repo::ArticleQuoteRepository> repo) : repo_(std::move(repo)) {}

    Status CreateQuotes(std::string_view username, uint64_t articleID, const std::vector<NewQuote>& quotes) override {
        std::vector<models::ArticleQuotes> records;
        records.reserve(quotes.size());
        // The one articleID is repeated on every record: two quotes created with articleID 7
        // become two records, both with ArticleID 7. The texts are copied, since the caller's list
        // is const.
        for (const NewQuote& q : quotes) {
            models::ArticleQuotes& r = records.emplace_back();
            r.ArticleID = articleID;
            r.GroupNum = q.GroupNum;
            r.Priority = q.Priority;
            r.Fact = q.Fact;
        }
        return repo_->CreateQuotes(username, std::move(records));
    }

    Status UpdateQuotes(std::string_view username,
                        uint64_t articleID,
                        const std::vector<QuoteChange>& quotes) override {
        std::vector<models::ArticleQuotes> records;
        records.reserve(quotes.size());
        for (const QuoteChange& q : quotes) {
            models::ArticleQuotes& r = records.emplace_back();
            // The ID tells the repository which stored quote this record changes; GroupNum,
            // Priority and Fact are passed on even when zero or empty.
            r.ID = q.ID;
            r.ArticleID = articleID;
            r.GroupNum = q.GroupNum;
            r.Priority = q.Priority;
            r.Fact = q.Fact;
        }
        return repo_->UpdateQuotes(username, std::move(records));
    }

    Status DeleteQuote(std::string_view username, uint64_t quoteID) override {
        return repo_->DeleteQuote(username, quoteID);
    }

  private:
    std::shared_ptr<repo::ArticleQuoteRepository> repo_;
};

}  // namespace

std::shared_ptr<ArticleQuoteService> NewArticleQuoteService(std::shared_ptr<repo::ArticleQuoteRepository> repo) {
    return std::make_shared<articleQuoteService>(std::move(repo));
}

}  // namespace tenvar::services
