#include "controller/article.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/article_json.hpp"
#include "codec/json_writer.hpp"
#include "codec/text.hpp"
#include "controller/caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/ids.hpp"
#include "controller/paging.hpp"
#include "models/console_lines.hpp"
#include "web/json_answer.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kInvalidBody = "Invalid request body";

// Writes a listing into a JSON answer as its parts come: an article with any
// number of items is handed to the answer batch by batch.
class JsonListing final : public repo::ListingVisitor {
  public:
    explicit JsonListing(web::JsonAnswer& answer) : answer_(answer), article_(answer.Writer()) {}

    Status Article(const models::Articles& article) override {
        article_.Begin(article);
        return {};
    }
    Status Links(std::span<const models::ArticleLinks> batch) override {
        article_.Links(batch);
        return answer_.Flush();
    }
    Status Quotes(std::span<const models::ArticleQuotes> batch) override {
        article_.Quotes(batch);
        return answer_.Flush();
    }
    Status Flashcards(std::span<const models::ArticleFlashcards> batch) override {
        article_.Flashcards(batch);
        return answer_.Flush();
    }
    Status ArticleEnd() override {
        article_.End();
        return answer_.Flush();
    }

  private:
    web::JsonAnswer& answer_;
    codec::ArticleJson article_;
};

using Finder = std::function<Status(repo::ListingVisitor&)>;

// Answers 200 with the articles `find` hands over, as a JSON array written as
// they come; when it fails, as `failures` says instead, which once the answer
// has started cuts it.
Status ListOf(web::Context& c, const Finder& find, FailureTable failures) {
    web::JsonAnswer answer(c, 200);
    codec::JsonWriter& w = answer.Writer();
    w.BeginArray();
    JsonListing listing(answer);
    Status found = find(listing);
    if (!found) return AnswerFailure(c, found.error(), failures);
    w.EndArray();
    return answer.Flush();
}

using Pager = std::function<Result<models::Page<models::Articles>>(const models::PageRequest&)>;
using ItemReader = std::function<Status(std::vector<models::Articles>, repo::ListingVisitor&)>;

ItemReader ItemsOf(services::ArticleService& service) {
    return [&service](std::vector<models::Articles> articles, repo::ListingVisitor& each) {
        return service.WithItems(std::move(articles), each);
    };
}

constexpr std::string_view kExposeHeaders = "Access-Control-Expose-Headers";

// Takes back what SetNextPageLink set, for a page answered otherwise after
// all: the Link goes, and the exposed headers are as they were (`before`, ""
// when there were none).
void TakeBackLink(web::Context& c, std::string_view before) {
    web::HeaderList& headers = c.response().headers;
    std::erase_if(headers, [&](const auto& header) {
        return codec::EqualsIgnoreCase(header.first, "Link") ||
               (before.empty() && codec::EqualsIgnoreCase(header.first, kExposeHeaders));
    });
    if (!before.empty()) c.Set(kExposeHeaders, before);
}

// A listing: whole as ListOf writes it, or, when the request asks for a page
// (limit, after), that page: its articles first, so that its Link to the next
// page goes in the headers, then written with their items as ListOf writes
// them. An empty page fails as an empty listing does; a page whose items
// cannot be read answers without the Link, as before the answer starts.
Status Listing(
    web::Context& c, const Finder& find, const Pager& page_of, const ItemReader& with_items, FailureTable failures) {
    Result<std::optional<models::PageRequest>> paging = ReadPaging(c);
    if (!paging) return c.Error(400, paging.error().text);
    if (!*paging) return ListOf(c, find, failures);
    Result<models::Page<models::Articles>> page = page_of(**paging);
    if (!page) return AnswerFailure(c, page.error(), failures);
    const std::string exposed_before(c.GetResponseHeader(kExposeHeaders));
    if (page->more) SetNextPageLink(c, page->last_key);
    Status listed = ListOf(
        c, [&](repo::ListingVisitor& each) { return with_items(std::move(page->items), each); }, failures);
    if (page->more && !c.AnswerStarted() && c.StatusCode() != 200) TakeBackLink(c, exposed_before);
    return listed;
}

}  // namespace

Status ArticleController::GetArticle(web::Context& c) {
    models::console::Print(models::console::kGetArticle);
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    return Listing(
        c, [&](repo::ListingVisitor& each) { return Service->FindByUsername(*username, each); },
        [&](const models::PageRequest& page) { return Service->PageByUsername(*username, page); }, ItemsOf(*Service),
        kListArticlesFailures);
}

Status ArticleController::GetArticleByUsername(web::Context& c) {
    models::console::Print(models::console::kGetArticleByUsername);
    return Listing(
        c, [&](repo::ListingVisitor& each) { return Service->FindByUsername(c.Params("username"), each); },
        [&](const models::PageRequest& page) { return Service->PageByUsername(c.Params("username"), page); },
        ItemsOf(*Service), kListArticlesFailures);
}

Status ArticleController::GetArticlesByName(web::Context& c) {
    models::console::Print(models::console::kGetArticlesByName);
    return Listing(
        c, [&](repo::ListingVisitor& each) { return Service->FindByName(c.Params("name"), each); },
        [&](const models::PageRequest& page) { return Service->PageByName(c.Params("name"), page); }, ItemsOf(*Service),
        kArticlesByNameFailures);
}

Status ArticleController::CreateNewArticle(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    models::Articles body;
    if (!c.BodyParser(body)) return c.Error(400, kInvalidBody);
    Result<uint64_t> id = Service->CreateNewArticle(*username, std::move(body));
    if (!id) return AnswerFailure(c, id.error(), kCreateArticleFailures);
    codec::JsonWriter w;
    w.BeginObject();
    w.Key("id");
    w.Uint(*id);
    w.EndObject();
    return c.Status(201).JSON(w.Take());
}

Status ArticleController::UpdateArticle(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    std::optional<uint64_t> id = ParseDecimalID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    models::Articles body;
    if (!c.BodyParser(body)) return c.Error(400, kInvalidBody);
    Status updated = Service->UpdateArticle(*username, *id, body);
    if (!updated) return AnswerFailure(c, updated.error(), kUpdateArticleFailures);
    return c.Message(200, "Article updated successfully");
}

Status ArticleController::DeleteArticle(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    std::optional<uint64_t> id = ParseDecimalID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    Status deleted = Service->DeleteArticle(*username, *id);
    if (!deleted) return AnswerFailure(c, deleted.error(), kDeleteArticleFailures);
    return c.JSON(codec::MessageBody("Article deleted successfully"));
}

Status ArticleController::GetSimilarArticles(web::Context& c) {
    const std::string query = c.Query("query");
    Result<std::vector<models::ArticleSearch>> web_results = Service->FetchArticlesFromGoogleScholar(query);
    if (!web_results) return AnswerFailure(c, web_results.error(), kSearchFailures);

    // The database list is written as its rows arrive; a failure before the
    // answer started still answers 500, after it cuts the answer.
    web::JsonAnswer answer(c, 200);
    codec::JsonWriter& w = answer.Writer();
    w.BeginObject();
    w.Key("database");
    w.BeginArray();
    Status database = Service->FindArticlesWithSimilarTitles(query, [&](const models::Articles& article) {
        w.Record(article);
        return answer.Flush();
    });
    if (!database) return AnswerFailure(c, database.error(), kSearchFailures);
    w.EndArray();
    w.Key("web");
    // The web list starts out absent and stays so when the page had no results.
    if (web_results->empty()) {
        w.Null();
    } else {
        w.Records(*web_results);
    }
    w.EndObject();
    return answer.Flush();
}

}  // namespace tenvar::controller
