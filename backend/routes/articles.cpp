#include "routes/routes.hpp"

namespace tenvar::routes {

void ArticleRouter(const web::Router& router) { (void)router; }

}  // namespace tenvar::routes
