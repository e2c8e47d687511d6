#pragma once

#include "services/clock.hpp"
#include "storage/postgres.hpp"
#include "web/router.hpp"

namespace tenvar::routes {

// The link, quote and flashcard routes of the articles group, registered in
// their fixed order between the article routes and the search route.
void RegisterArticleItemRoutes(const web::Router& router, const storage::Handle& db, const services::Clock& clock);

}  // namespace tenvar::routes
