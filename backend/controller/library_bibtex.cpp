#include "controller/library_bibtex.hpp"

#include <optional>
#include <string>

#include "controller/caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/library_download.hpp"
#include "controller/library_upload.hpp"

namespace tenvar::controller {

namespace {

constexpr DownloadFormat kBibtexDownload{"application/x-bibtex; charset=utf-8", "tenvar-library.bib", ".bib",
                                         kBibtexExportFailures};

}  // namespace

Status LibraryBibtexController::ExportLibrary(web::Context& c) {
    return AnswerExport(c, kBibtexDownload, ExportScope::kLibrary, Exporter());
}

Status LibraryBibtexController::ExportArticle(web::Context& c) {
    return AnswerExport(c, kBibtexDownload, ExportScope::kArticle, Exporter());
}

ExportCall LibraryBibtexController::Exporter() const {
    return [service = Service](std::string_view username, std::optional<uint64_t> article, const ExportSink& sink) {
        return service->Export(username, article, sink);
    };
}

Status LibraryBibtexController::Import(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    Result<std::string> file = UploadedFile(c);
    if (!file) return AnswerFailure(c, file.error(), kBibtexImportFailures);
    Result<int64_t> created = Service->Import(*username, *file);
    if (!created) return AnswerFailure(c, created.error(), kBibtexImportFailures);
    return AnswerImported(c, *created, 0);
}

}  // namespace tenvar::controller
