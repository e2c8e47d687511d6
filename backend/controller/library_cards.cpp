#include "controller/library_cards.hpp"

#include <optional>
#include <string>

#include "controller/article_caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/ids.hpp"
#include "controller/library_download.hpp"
#include "controller/library_upload.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kCardFileType = "text/plain; charset=utf-8";
constexpr std::string_view kLibraryCardFile = "tenvar-cards.txt";
constexpr std::string_view kInvalidArticleID = "Invalid article ID";

std::string ArticleCardFile(uint64_t id) { return "tenvar-article-" + std::to_string(id) + "-cards.txt"; }

Status Export(web::Context& c,
              services::LibraryCardService& service,
              std::string_view username,
              std::optional<uint64_t> article,
              std::string_view filename) {
    BeginDownload(c, kCardFileType, filename);
    Status written = service.ExportCards(username, article, [&](std::string_view piece) { return c.Write(piece); });
    if (written) return {};
    CancelDownload(c);
    return AnswerFailure(c, written.error(), kCardExportFailures);
}

}  // namespace

Status LibraryCardController::ExportLibrary(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    return Export(c, *Service, *username, std::nullopt, kLibraryCardFile);
}

Status LibraryCardController::ExportArticle(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    return Export(c, *Service, *username, id, ArticleCardFile(*id));
}

Status LibraryCardController::ImportArticle(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    Result<std::string> file = UploadedFile(c);
    if (!file) return AnswerFailure(c, file.error(), kCardImportFailures);
    Result<repo::ImportCounts> counts = Service->ImportCards(*username, *id, *file);
    if (!counts) return AnswerFailure(c, counts.error(), kCardImportFailures);
    return AnswerImported(c, counts->created, counts->updated);
}

}  // namespace tenvar::controller
