/*
 * Wires repository, service and controller together and routes two PUT requests to the controller.
 */
#include <utility>

#include "controller/user.hpp"
#include "repo/user.hpp"
#include "routes/routes.hpp"
#include "services/user.hpp"

namespace tenvar::routes {

void UserRouter(const web::Router& router, storage::Handle db, services::Clock clock) {
    // Both handlers copy this pointer, so the controller lives as long as either handler does,
    // past this function's return.
    auto controller = std::make_shared<controller::UserController>(
        services::NewUserService(repo::NewUserRepository(db, clock), clock));
    router.Put("/update", [controller](web::Context& c) { return controller->UpdatePassword(c); });
    router.Put("/delete", [controller](web::Context& c) { return controller->Delete(c); });
}

}  // namespace tenvar::routes
