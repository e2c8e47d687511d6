#include "controller/library_bibtex.hpp"

#include <optional>
#include <string>

#include "controller/article_caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/ids.hpp"
#include "controller/library_download.hpp"
#include "controller/library_upload.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kBibtexType = "application/x-bibtex; charset=utf-8";
constexpr std::string_view kLibraryFile = "tenvar-library.bib";
constexpr std::string_view kInvalidArticleID = "Invalid article ID";

std::string ArticleFile(uint64_t id) { return "tenvar-article-" + std::to_string(id) + ".bib"; }

Status Export(web::Context& c,
              services::LibraryBibtexService& service,
              std::string_view username,
              std::optional<uint64_t> article,
              std::string_view filename) {
    BeginDownload(c, kBibtexType, filename);
    Status written = service.Export(username, article, [&](std::string_view piece) { return c.Write(piece); });
    if (written) return {};
    CancelDownload(c);
    return AnswerFailure(c, written.error(), kBibtexExportFailures);
}

}  // namespace

Status LibraryBibtexController::ExportLibrary(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    return Export(c, *Service, *username, std::nullopt, kLibraryFile);
}

Status LibraryBibtexController::ExportArticle(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    return Export(c, *Service, *username, id, ArticleFile(*id));
}

Status LibraryBibtexController::Import(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    Result<std::string> file = UploadedFile(c);
    if (!file) return AnswerFailure(c, file.error(), kBibtexImportFailures);
    Result<int64_t> created = Service->Import(*username, *file);
    if (!created) return AnswerFailure(c, created.error(), kBibtexImportFailures);
    return AnswerImported(c, *created, 0);
}

}  // namespace tenvar::controller
