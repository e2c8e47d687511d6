#pragma once

#include <memory>
#include <string>

#include "models/review_schedule.hpp"
#include "search/scholar.hpp"
#include "services/bibtex_worker.hpp"
#include "services/review.hpp"
#include "storage/postgres.hpp"
#include "support/ip_address.hpp"
#include "web/router.hpp"

namespace tenvar::routes {

// The request debug printer on the API group.
void SetUpRoutes(const web::Router& router);
// The token guard on the API group, after the auth routes; tokens are
// checked against `signing_key` (SECRET_KEY).
void SecureRoutes(const web::Router& router, std::string signing_key);

// LOGIN_FAILURES and TRUSTED_PROXIES: how many failed logins per username and
// client address within 15 minutes refuse further logins (0: logins are not
// throttled), and the proxies whose X-Forwarded-For names the client.
struct LoginThrottling {
    unsigned failures = 0;
    TrustedProxies proxies;
};

// The route groups. Each builds its store, service and controller over the
// database handle and what else it is given; `signing_key` (SECRET_KEY)
// signs and reads the tokens; `clock` tells the stores the time they write.
void AuthRouter(const web::Router& router,
                storage::Handle db,
                services::Clock clock,
                std::string signing_key,
                LoginThrottling login = {});
void BookRouter(const web::Router& router, storage::Handle db);
void UserRouter(const web::Router& router, storage::Handle db, services::Clock clock, std::string signing_key);
// `search` answers the combined search's web half.
void ArticleRouter(const web::Router& router,
                   storage::Handle db,
                   services::Clock clock,
                   std::shared_ptr<search::Client> search,
                   std::string signing_key);
// `settings` are the schedule's (REVIEW_*); `clock` tells the time a review is given at.
void ReviewRouter(const web::Router& router,
                  storage::Handle db,
                  models::ScheduleSettings settings,
                  services::Clock clock,
                  std::string signing_key);
// Export and import of a learner's library (BibTeX, card files, the JSON
// backup), registered on the /tenvar group itself: the routes span
// /export, /import and /articles/:id/.... BibTeX files are read in worker
// processes as `bibtex_workers` (BIBTEX_WORKER_TIMEOUT) says.
void LibraryRouter(const web::Router& api,
                   storage::Handle db,
                   services::Clock clock,
                   std::string signing_key,
                   services::BibtexWorkerSettings bibtex_workers = {});

}  // namespace tenvar::routes
