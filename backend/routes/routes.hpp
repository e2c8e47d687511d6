#pragma once

#include <memory>

#include "auth/token_key.hpp"
#include "middleware/login_throttle.hpp"
#include "models/review_schedule.hpp"
#include "search/scholar.hpp"
#include "services/bibtex_worker.hpp"
#include "services/clock.hpp"
#include "storage/postgres.hpp"
#include "web/router.hpp"

namespace tenvar::routes {

// The request debug printer on the API group.
void SetUpRoutes(const web::Router& router);
// The token guard on the API group, after the auth routes; tokens are
// checked against `key`. The routes after it read the caller it verified
// from the request's context.
void SecureRoutes(const web::Router& router, const auth::TokenKey& key);

// The route groups. Each builds its store, service and controller over the
// database handle and what else it is given; `clock` tells the services and
// stores the time they write; login signs its tokens with `key` and is
// throttled as `login` says (by default it is not).
void AuthRouter(const web::Router& router,
                storage::Handle db,
                services::Clock clock,
                const auth::TokenKey& key,
                middleware::LoginThrottling login = {});
void BookRouter(const web::Router& router, storage::Handle db);
void UserRouter(const web::Router& router, storage::Handle db, services::Clock clock);
// `search` answers the combined search's web half.
void ArticleRouter(const web::Router& router,
                   storage::Handle db,
                   services::Clock clock,
                   std::shared_ptr<search::Client> search);
// `settings` are the schedule's (REVIEW_*); `clock` tells the time a review is given at.
void ReviewRouter(const web::Router& router,
                  storage::Handle db,
                  models::ScheduleSettings settings,
                  services::Clock clock);
// Export and import of a learner's library (BibTeX, card files, the JSON
// backup), registered on the /tenvar group itself: the routes span
// /export, /import and /articles/:id/.... BibTeX files are read in worker
// processes as `bibtex_workers` (BIBTEX_WORKER_TIMEOUT) says.
void LibraryRouter(const web::Router& api,
                   storage::Handle db,
                   services::Clock clock,
                   services::BibtexWorkerSettings bibtex_workers = {});

}  // namespace tenvar::routes
