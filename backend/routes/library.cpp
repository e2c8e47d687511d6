/*
 * Registers the import and export routes of all four formats on the API group, lending each the
 * same database handle. Only BibTeX needs worker settings, and only card files and backups need
 * the clock.
 */
#include "routes/library.hpp"

#include "routes/routes.hpp"

namespace tenvar::routes {

void LibraryRouter(const web::Router& api,
                   storage::Handle db,
                   services::Clock clock,
                   services::BibtexWorkerSettings bibtex_workers) {
    RegisterBibtexRoutes(api, db, bibtex_workers);
    RegisterCardFileRoutes(api, db, clock);
    RegisterMarkdownRoutes(api, db);
    RegisterBackupRoutes(api, db, clock);
}

}  // namespace tenvar::routes
