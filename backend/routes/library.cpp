#include "routes/library.hpp"

#include "routes/routes.hpp"

namespace tenvar::routes {

void LibraryRouter(const web::Router& api,
                   storage::Handle db,
                   std::string signing_key,
                   services::Clock clock,
                   services::BibtexWorkerSettings bibtex_workers) {
    RegisterBibtexRoutes(api, db, signing_key, bibtex_workers);
    RegisterCardFileRoutes(api, db, signing_key);
    RegisterMarkdownRoutes(api, db, signing_key);
    RegisterBackupRoutes(api, db, signing_key, clock);
}

}  // namespace tenvar::routes
