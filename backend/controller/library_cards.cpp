#include "controller/library_cards.hpp"

#include <optional>
#include <string>

#include "controller/caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/ids.hpp"
#include "controller/library_download.hpp"
#include "controller/library_upload.hpp"

namespace tenvar::controller {

namespace {

constexpr DownloadFormat kCardDownload{"text/plain; charset=utf-8", "tenvar-cards.txt", "-cards.txt",
                                       kCardExportFailures};

}  // namespace

Status LibraryCardController::ExportLibrary(web::Context& c) {
    return AnswerExport(c, kCardDownload, ExportScope::kLibrary, Exporter());
}

Status LibraryCardController::ExportArticle(web::Context& c) {
    return AnswerExport(c, kCardDownload, ExportScope::kArticle, Exporter());
}

ExportCall LibraryCardController::Exporter() const {
    return [service = Service](std::string_view username, std::optional<uint64_t> article, const ExportSink& sink) {
        return service->ExportCards(username, article, sink);
    };
}

Status LibraryCardController::ImportArticle(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    std::optional<uint64_t> id = ParseDecimalID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    Result<std::string> file = UploadedFile(c);
    if (!file) return AnswerFailure(c, file.error(), kCardImportFailures);
    Result<repo::ImportCounts> counts = Service->ImportCards(*username, *id, *file);
    if (!counts) return AnswerFailure(c, counts.error(), kCardImportFailures);
    return AnswerImported(c, counts->created, counts->updated);
}

}  // namespace tenvar::controller
