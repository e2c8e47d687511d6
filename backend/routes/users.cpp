#include <utility>

#include "controller/user.hpp"
#include "repo/user.hpp"
#include "routes/routes.hpp"
#include "services/user.hpp"

namespace tenvar::routes {

void UserRouter(const web::Router& router, storage::Handle db, services::Clock clock, std::string signing_key) {
    auto controller = std::make_shared<controller::UserController>(
        services::NewUserService(repo::NewUserRepository(std::move(db), std::move(clock))), std::move(signing_key));
    router.Put("/update", [controller](web::Context& c) { return controller->UpdatePassword(c); });
    router.Put("/delete", [controller](web::Context& c) { return controller->Delete(c); });
}

}  // namespace tenvar::routes
