#include "controller/article.hpp"

#include <functional>
#include <optional>
#include <string>

#include "controller/article_caller.hpp"
#include "controller/ids.hpp"
#include "support/log.hpp"
#include "web/json_answer.hpp"
#include "web/json_writer.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kArticleNotFound = "Article not found";
constexpr std::string_view kInvalidArticleID = "Invalid article ID";
constexpr std::string_view kInvalidBody = "Invalid request body";

void PrintLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    WriteStdout(line);
}

// Answers 200 with the articles `find` hands over, as a JSON array written as
// they come; when it fails, `status` with {"error": text} instead, which
// once the answer has started cuts it.
Status ListOf(web::Context& c,
              const std::function<Status(const repo::ArticleVisitor&)>& find,
              int status,
              std::string_view text) {
    web::JsonAnswer answer(c, 200);
    web::JsonWriter& w = answer.Writer();
    w.BeginArray();
    Status found = find([&](const models::Articles& article) {
        w.Record(article);
        return answer.Flush();
    });
    if (!found) return c.Error(status, text);
    w.EndArray();
    return answer.Flush();
}

}  // namespace

Status ArticleController::GetArticle(web::Context& c) {
    PrintLine("GetArticle");
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    return ListOf(
        c, [&](const repo::ArticleVisitor& each) { return Service->FindByUsername(*username, each); }, 404,
        kArticleNotFound);
}

Status ArticleController::GetArticleByUsername(web::Context& c) {
    PrintLine("GetArticleByUsername");
    return ListOf(
        c, [&](const repo::ArticleVisitor& each) { return Service->FindByUsername(c.Params("username"), each); }, 404,
        kArticleNotFound);
}

Status ArticleController::GetArticlesByName(web::Context& c) {
    PrintLine("GetArticlesByName");
    return ListOf(
        c, [&](const repo::ArticleVisitor& each) { return Service->FindByName(c.Params("name"), each); }, 500,
        "Error fetching articles");
}

Status ArticleController::CreateNewArticle(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    models::Articles body;
    if (!c.BodyParser(body)) return c.Error(400, kInvalidBody);
    Result<uint64_t> id = Service->CreateNewArticle(*username, std::move(body));
    if (!id) return c.Error(500, "Error creating article");
    web::JsonWriter w;
    w.BeginObject();
    w.Key("id");
    w.Uint(*id);
    w.EndObject();
    return c.Status(201).JSON(w.Take());
}

Status ArticleController::UpdateArticle(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    models::Articles body;
    if (!c.BodyParser(body)) return c.Error(400, kInvalidBody);
    Status updated = Service->UpdateArticle(*username, *id, body);
    if (!updated) {
        if (updated.error().IsNotFound()) return c.Error(404, kArticleNotFound);
        return c.Error(500, "Error updating article");
    }
    return c.Message(200, "Article updated successfully");
}

Status ArticleController::DeleteArticle(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    Status deleted = Service->DeleteArticle(*username, *id);
    if (!deleted) {
        if (deleted.error().IsNotFound()) return c.Error(404, kArticleNotFound);
        return deleted;
    }
    return c.JSON(web::MessageBody("Article deleted successfully"));
}

Status ArticleController::GetSimilarArticles(web::Context& c) {
    const std::string query = c.Query("query");
    Result<std::vector<models::ArticleSearch>> web_results = Service->FetchArticlesFromGoogleScholar(query);
    if (!web_results) return c.Error(500, web_results.error().text);

    // The database list is written as its rows arrive; a failure before the
    // answer started still answers 500, after it cuts the answer.
    web::JsonAnswer answer(c, 200);
    web::JsonWriter& w = answer.Writer();
    w.BeginObject();
    w.Key("database");
    w.BeginArray();
    Status database = Service->FindArticlesWithSimilarTitles(query, [&](const models::Articles& article) {
        w.Record(article);
        return answer.Flush();
    });
    if (!database) return c.Error(500, database.error().text);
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
