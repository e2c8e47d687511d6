#include "routes/article_items.hpp"

namespace tenvar::routes {

void RegisterArticleItemRoutes(const web::Router& router, const storage::Handle& db) {
    (void)router;
    (void)db;
}

}  // namespace tenvar::routes
