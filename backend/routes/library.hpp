#pragma once

#include <string>

#include "services/bibtex_worker.hpp"
#include "services/review.hpp"
#include "storage/postgres.hpp"
#include "web/router.hpp"

namespace tenvar::routes {

// A learner's library in and out of other programs, each format in a file of
// its own; all of them under the token guard, callers read from their tokens
// with `signing_key`. `api` is the /tenvar group. BibTeX files are read in
// worker processes as `workers` says.
void RegisterBibtexRoutes(const web::Router& api,
                          const storage::Handle& db,
                          const std::string& signing_key,
                          const services::BibtexWorkerSettings& workers);
void RegisterCardFileRoutes(const web::Router& api,
                            const storage::Handle& db,
                            const services::Clock& clock,
                            const std::string& signing_key);
void RegisterMarkdownRoutes(const web::Router& api, const storage::Handle& db, const std::string& signing_key);
void RegisterBackupRoutes(const web::Router& api, const storage::Handle& db, const std::string& signing_key);

}  // namespace tenvar::routes
