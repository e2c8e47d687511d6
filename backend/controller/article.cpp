#include "controller/article.hpp"

#include <functional>
#include <optional>
#include <string>

#include "codec/json_writer.hpp"
#include "controller/article_caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/ids.hpp"
#include "controller/paging.hpp"
#include "models/console_lines.hpp"
#include "web/json_answer.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kInvalidArticleID = "Invalid article ID";
constexpr std::string_view kInvalidBody = "Invalid request body";

// Answers 200 with the articles `find` hands over, as a JSON array written as
// they come; when it fails, as `failures` says instead, which once the answer
// has started cuts it.
Status ListOf(web::Context& c, const std::function<Status(const repo::ArticleVisitor&)>& find, FailureTable failures) {
    web::JsonAnswer answer(c, 200);
    codec::JsonWriter& w = answer.Writer();
    w.BeginArray();
    Status found = find([&](const models::Articles& article) {
        w.Record(article);
        return answer.Flush();
    });
    if (!found) return AnswerFailure(c, found.error(), failures);
    w.EndArray();
    return answer.Flush();
}

using Pager = std::function<Result<models::Page<models::Articles>>(const models::PageRequest&)>;

// A listing: whole as ListOf writes it, or, when the request asks for a page
// (limit, after), that page, held whole (it is bounded) so that its Link to
// the next page can go in the headers. An empty page fails as an empty
// listing does.
Status Listing(web::Context& c,
               const std::function<Status(const repo::ArticleVisitor&)>& find,
               const Pager& page_of,
               FailureTable failures) {
    Result<std::optional<models::PageRequest>> paging = ReadPaging(c);
    if (!paging) return c.Error(400, paging.error().text);
    if (!*paging) return ListOf(c, find, failures);
    Result<models::Page<models::Articles>> page = page_of(**paging);
    if (!page) return AnswerFailure(c, page.error(), failures);
    if (page->more) SetNextPageLink(c, page->last_key);
    web::JsonAnswer answer(c, 200);
    codec::JsonWriter& w = answer.Writer();
    w.BeginArray();
    for (const models::Articles& article : page->items) {
        w.Record(article);
        if (Status written = answer.Flush(); !written) return written;
    }
    w.EndArray();
    return answer.Flush();
}

}  // namespace

Status ArticleController::GetArticle(web::Context& c) {
    models::console::Print(models::console::kGetArticle);
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    return Listing(
        c, [&](const repo::ArticleVisitor& each) { return Service->FindByUsername(*username, each); },
        [&](const models::PageRequest& page) { return Service->PageByUsername(*username, page); },
        kListArticlesFailures);
}

Status ArticleController::GetArticleByUsername(web::Context& c) {
    models::console::Print(models::console::kGetArticleByUsername);
    return Listing(
        c, [&](const repo::ArticleVisitor& each) { return Service->FindByUsername(c.Params("username"), each); },
        [&](const models::PageRequest& page) { return Service->PageByUsername(c.Params("username"), page); },
        kListArticlesFailures);
}

Status ArticleController::GetArticlesByName(web::Context& c) {
    models::console::Print(models::console::kGetArticlesByName);
    return Listing(
        c, [&](const repo::ArticleVisitor& each) { return Service->FindByName(c.Params("name"), each); },
        [&](const models::PageRequest& page) { return Service->PageByName(c.Params("name"), page); },
        kArticlesByNameFailures);
}

Status ArticleController::CreateNewArticle(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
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
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    models::Articles body;
    if (!c.BodyParser(body)) return c.Error(400, kInvalidBody);
    Status updated = Service->UpdateArticle(*username, *id, body);
    if (!updated) return AnswerFailure(c, updated.error(), kUpdateArticleFailures);
    return c.Message(200, "Article updated successfully");
}

Status ArticleController::DeleteArticle(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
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
