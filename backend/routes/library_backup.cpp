/*
 * Registers the JSON export of a library and the import that restores it, both served by one
 * controller. The clock goes to the service and not to the repository, unlike in the card file
 * routes.
 */
#include "controller/library_backup.hpp"

#include <memory>

#include "repo/library_backup.hpp"
#include "routes/library.hpp"
#include "services/library_backup.hpp"

namespace tenvar::routes {

void RegisterBackupRoutes(const web::Router& api, const storage::Handle& db, const services::Clock& clock) {
    auto backup = std::make_shared<controller::LibraryBackupController>(
        services::NewLibraryBackupService(repo::NewLibraryBackupRepository(db), clock));
    api.Get("/export/json", [backup](web::Context& c) { return backup->Export(c); });
    api.Post("/import/json", [backup](web::Context& c) { return backup->Restore(c); });
}

}  // namespace tenvar::routes
