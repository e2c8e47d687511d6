/*
 * Exports through the LibraryExport base and imports a BibTeX file in three steps, caller, upload,
 * then service, stopping at the first failure.
 */
#include "controller/library_bibtex.hpp"

#include <optional>
#include <string>

#include "controller/caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/library_upload.hpp"

namespace tenvar::controller {

// The base is initialised first, so service is copied into its export call and moved only
// afterwards; moving it earlier would leave Service null.
LibraryBibtexController::LibraryBibtexController(std::shared_ptr<services::LibraryBibtexService> service)
    : LibraryExport(kBibtexDownload, ExportOf(service, &services::LibraryBibtexService::Export)),
      Service(std::move(service)) {}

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
