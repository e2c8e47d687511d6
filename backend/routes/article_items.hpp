#pragma once

#include <string>

#include "services/review.hpp"
#include "storage/postgres.hpp"
#include "web/router.hpp"

namespace tenvar::routes {

// The link, quote and flashcard routes of the articles group, registered in
// their fixed order between the article routes and the search route; callers
// are read from their tokens with `signing_key`.
void RegisterArticleItemRoutes(const web::Router& router,
                               const storage::Handle& db,
                               const services::Clock& clock,
                               const std::string& signing_key);

}  // namespace tenvar::routes
