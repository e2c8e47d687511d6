#include "controller/library_markdown.hpp"

#include <optional>
#include <string>

#include "controller/article_caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/ids.hpp"
#include "controller/library_download.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kMarkdownType = "text/markdown; charset=utf-8";
constexpr std::string_view kLibraryNotes = "tenvar-library.md";
constexpr std::string_view kInvalidArticleID = "Invalid article ID";

std::string ArticleNotes(uint64_t id) { return "tenvar-article-" + std::to_string(id) + ".md"; }

Status Export(web::Context& c,
              services::LibraryMarkdownService& service,
              std::string_view username,
              std::optional<uint64_t> article,
              std::string_view filename) {
    BeginDownload(c, kMarkdownType, filename);
    Status written = service.Export(username, article, [&](std::string_view piece) { return c.Write(piece); });
    if (written) return {};
    CancelDownload(c);
    return AnswerFailure(c, written.error(), kMarkdownExportFailures);
}

}  // namespace

Status LibraryMarkdownController::ExportLibrary(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    return Export(c, *Service, *username, std::nullopt, kLibraryNotes);
}

Status LibraryMarkdownController::ExportArticle(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    return Export(c, *Service, *username, id, ArticleNotes(*id));
}

}  // namespace tenvar::controller
