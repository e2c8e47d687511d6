#include "routes/routes.hpp"

namespace tenvar::routes {

void UserRouter(const web::Router& router) { (void)router; }

}  // namespace tenvar::routes
