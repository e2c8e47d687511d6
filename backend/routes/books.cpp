#include "routes/routes.hpp"

namespace tenvar::routes {

void BookRouter(const web::Router& router) { (void)router; }

}  // namespace tenvar::routes
