#include "controller/library_backup.hpp"

#include <optional>
#include <string>

#include "controller/article_caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/library_download.hpp"
#include "controller/library_upload.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kBackupType = "application/json";
constexpr std::string_view kBackupFile = "tenvar-backup.json";

}  // namespace

Status LibraryBackupController::Export(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    BeginDownload(c, kBackupType, kBackupFile);
    Status written = Service->ExportBackup(*username, [&](std::string_view piece) { return c.Write(piece); });
    if (written) return {};
    CancelDownload(c);
    return AnswerFailure(c, written.error(), kBackupExportFailures);
}

Status LibraryBackupController::Restore(web::Context& c) {
    std::optional<std::string> username = Caller(c, signing_key_);
    if (!username) return {};
    Result<std::string> document = UploadedFile(c);
    if (!document) return AnswerFailure(c, document.error(), kBackupImportFailures);
    Result<int64_t> created = Service->RestoreBackup(*username, *document);
    if (!created) return AnswerFailure(c, created.error(), kBackupImportFailures);
    return AnswerImported(c, *created, 0);
}

}  // namespace tenvar::controller
