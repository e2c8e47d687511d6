#include "controller/books.hpp"

#include "repo/books.hpp"
#include "routes/routes.hpp"
#include "services/books.hpp"
#include "storage/postgres.hpp"

namespace tenvar::routes {

void BookRouter(const web::Router& router) {
    auto controller = std::make_shared<controller::BookController>(
        services::NewBookService(repo::NewBookRepository(storage::GetDB())));
    router.Get("/", [controller](web::Context& c) { return controller->Get(c); });
    router.Get("/:id", [controller](web::Context& c) { return controller->GetIdBy(c); });
    router.Get("/name/:name", [controller](web::Context& c) { return controller->GetNameBy(c); });
}

}  // namespace tenvar::routes
