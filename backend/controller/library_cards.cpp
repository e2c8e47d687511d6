/*
 * Serves card downloads through the LibraryExport base and imports a card file into one article.
 * ImportArticle checks caller, path id and upload in that order before calling the service, whose
 * counts become the answer.
 */
#include "controller/library_cards.hpp"

#include <optional>
#include <string>

#include "controller/caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/ids.hpp"
#include "controller/library_upload.hpp"

namespace tenvar::controller {

// The export call and Service share ownership of one service object.
LibraryCardController::LibraryCardController(std::shared_ptr<services::LibraryCardService> service)
    : LibraryExport(kCardDownload, ExportOf(service, &services::LibraryCardService::ExportCards)),
      Service(std::move(service)) {}

Status LibraryCardController::ImportArticle(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    std::optional<uint64_t> id = ParseDecimalID(c.Params("id"));
    if (!id) return c.Error(400, kInvalidArticleID);
    Result<std::string> file = UploadedFile(c);
    // A failed upload and a failed import are answered from the same table.
    if (!file) return AnswerFailure(c, file.error(), kCardImportFailures);
    Result<repo::ImportCounts> counts = Service->ImportCards(*username, *id, *file);
    if (!counts) return AnswerFailure(c, counts.error(), kCardImportFailures);
    return AnswerImported(c, counts->created, counts->updated);
}

}  // namespace tenvar::controller
