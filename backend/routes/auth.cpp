#include "routes/routes.hpp"

namespace tenvar::routes {

void AuthRouter(const web::Router& router) { (void)router; }

}  // namespace tenvar::routes
