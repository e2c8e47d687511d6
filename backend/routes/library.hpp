#pragma once

#include <string>

#include "services/bibtex_worker.hpp"
#include "services/clock.hpp"
#include "storage/postgres.hpp"
#include "web/router.hpp"

namespace tenvar::routes {

// A learner's library in and out of other programs, each format in a file of
// its own; all of them under the token guard, which names the caller. `api`
// is the /tenvar group. BibTeX files are read in
// worker processes as `workers` says.
void RegisterBibtexRoutes(const web::Router& api,
                          const storage::Handle& db,
                          const services::BibtexWorkerSettings& workers);
void RegisterCardFileRoutes(const web::Router& api, const storage::Handle& db, const services::Clock& clock);
void RegisterMarkdownRoutes(const web::Router& api, const storage::Handle& db);
void RegisterBackupRoutes(const web::Router& api, const storage::Handle& db, const services::Clock& clock);

}  // namespace tenvar::routes
