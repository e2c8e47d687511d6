#include "controller/article.hpp"

#include <optional>
#include <string>

#include "controller/article_caller.hpp"
#include "controller/ids.hpp"
#include "support/log.hpp"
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

Status ListOf(web::Context& c, const Result<std::vector<models::Articles>>& found) {
    if (!found) return c.Error(404, kArticleNotFound);
    return c.Status(200).JSON(web::ToJson(*found));
}

}  // namespace

Status ArticleController::GetArticle(web::Context& c) {
    PrintLine("GetArticle");
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    return ListOf(c, Service->FindByUsername(*username));
}

Status ArticleController::GetArticleByUsername(web::Context& c) {
    PrintLine("GetArticleByUsername");
    return ListOf(c, Service->FindByUsername(c.Params("username")));
}

Status ArticleController::GetArticlesByName(web::Context& c) {
    PrintLine("GetArticlesByName");
    Result<std::vector<models::Articles>> found = Service->FindByName(c.Params("name"));
    if (!found) return c.Error(500, "Error fetching articles");
    return c.Status(200).JSON(web::ToJson(*found));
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
    Result<std::vector<models::Articles>> database = Service->FindArticlesWithSimilarTitles(query);
    if (!database) return c.Error(500, database.error().text);

    web::JsonWriter w;
    w.BeginObject();
    w.Key("database");
    w.Records(*database);
    w.Key("web");
    // The web list starts out absent and stays so when the page had no results.
    if (web_results->empty()) {
        w.Null();
    } else {
        w.Records(*web_results);
    }
    w.EndObject();
    return c.Status(200).JSON(w.Take());
}

}  // namespace tenvar::controller
