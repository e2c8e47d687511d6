/*
 * Translates the link lists of a request into repository records and hands each list over in a
 * single call. The username travels beside the records rather than in them, and the repository's
 * status is returned as it is. An empty list is not treated specially: the repository is still
 * called, with no records.
 */
#include "services/article_links.hpp"

#include <utility>

#include "support/time.hpp"

namespace tenvar::services {

namespace {

class articleLinkService final : public ArticleLinkService {
  public:
    explicit articleLinkService(std::shared_ptr<repo::ArticleLinkRepository> repo) : repo_(std::move(repo)) {}

    Status CreateLinks(std::string_view username, uint64_t articleID, const std::vector<NewLink>& links) override {
        std::vector<models::ArticleLinks> records;
        records.reserve(links.size());
        for (const NewLink& l : links) {
            // The reference is used only within this pass, before the next emplace_back.
            models::ArticleLinks& r = records.emplace_back();
            r.ArticleID = articleID;
            r.IsMain = l.IsMain;
            r.Link = l.Link;
        }
        return repo_->CreateLinks(username, std::move(records));
    }

    Status UpdateLinks(std::string_view username, uint64_t articleID, const std::vector<LinkChange>& links) override {
        std::vector<models::ArticleLinks> records;
        records.reserve(links.size());
        for (const LinkChange& l : links) {
            models::ArticleLinks& r = records.emplace_back();
            r.ID = l.ID;
            // Each record gets the same articleID, 0 included; this loop gives 0 no special
            // treatment and leaves its meaning to the repository.
            r.ArticleID = articleID;
            r.IsMain = l.IsMain;
            r.Link = l.Link;
            // The clock is read once per link, so links of one call may carry slightly different
            // times.
            r.UpdatedAt = Time::Now();
        }
        return repo_->UpdateLinks(username, std::move(records));
    }

    Status DeleteLink(std::string_view username, uint64_t linkID) override {
        return repo_->DeleteLink(username, linkID);
    }

  private:
    std::shared_ptr<repo::ArticleLinkRepository> repo_;
};

}  // namespace

std::shared_ptr<ArticleLinkService> NewArticleLinkService(std::shared_ptr<repo::ArticleLinkRepository> repo) {
    return std::make_shared<articleLinkService>(std::move(repo));
}

}  // namespace tenvar::services
