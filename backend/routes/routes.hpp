#pragma once

#include "web/router.hpp"

namespace tenvar::routes {

// The request debug printer on the API group.
void SetUpRoutes(const web::Router& router);
// The token guard on the API group, after the auth routes.
void SecureRoutes(const web::Router& router);

// The route groups; each builds its store, service and controller over GetDB().
void AuthRouter(const web::Router& router);
void BookRouter(const web::Router& router);
void UserRouter(const web::Router& router);
void ArticleRouter(const web::Router& router);
void ReviewRouter(const web::Router& router);

}  // namespace tenvar::routes
