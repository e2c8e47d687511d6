#include "routes/library.hpp"

#include "routes/routes.hpp"

namespace tenvar::routes {

void LibraryRouter(const web::Router& api,
                   storage::Handle db,
                   services::Clock clock,
                   std::string signing_key,
                   services::BibtexWorkerSettings bibtex_workers) {
    RegisterBibtexRoutes(api, db, signing_key, bibtex_workers);
    RegisterCardFileRoutes(api, db, clock, signing_key);
    RegisterMarkdownRoutes(api, db, signing_key);
    RegisterBackupRoutes(api, db, signing_key);
}

}  // namespace tenvar::routes
