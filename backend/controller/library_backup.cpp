/*
 * Downloads and restores the caller's backup. Export leaves the caller check, headers and
 * streaming to AnswerExport and supplies only the service call; Restore goes through caller,
 * uploaded file and service itself, and the first failure answers the request.
 */
#include "controller/library_backup.hpp"

#include <optional>
#include <string>

#include "controller/caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/library_download.hpp"
#include "controller/library_upload.hpp"

namespace tenvar::controller {

Status LibraryBackupController::Export(web::Context& c) {
    // The unnamed article argument is empty under kLibrary, so the lambda drops it.
    return AnswerExport(c, kBackupDownload, ExportScope::kLibrary,
                        [service = Service](std::string_view username, std::optional<uint64_t>,
                                            const ExportSink& sink) { return service->ExportBackup(username, sink); });
}

Status LibraryBackupController::Restore(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    Result<std::string> document = UploadedFile(c);
    if (!document) return AnswerFailure(c, document.error(), kBackupImportFailures);
    Result<int64_t> created = Service->RestoreBackup(*username, *document);
    if (!created) return AnswerFailure(c, created.error(), kBackupImportFailures);
    // A restore reports a created count only, hence the fixed 0.
    return AnswerImported(c, *created, 0);
}

}  // namespace tenvar::controller
