/*
 * Builds the book store, service and controller over the database handle and registers three
 * read-only lookups: the group's root, by id and by name. The handlers share the controller, which
 * lives as long as they do.
 */
#include "controller/books.hpp"

#include <utility>

#include "repo/books.hpp"
#include "routes/routes.hpp"
#include "services/books.hpp"

namespace tenvar::routes {

void BookRouter(const web::Router& router, storage::Handle db) {
    auto controller =
        std::make_shared<controller::BookController>(services::NewBookService(repo::NewBookRepository(std::move(db))));
    router.Get("/", [controller](web::Context& c) { return controller->Get(c); });
    router.Get("/:id", [controller](web::Context& c) { return controller->GetIdBy(c); });
    router.Get("/name/:name", [controller](web::Context& c) { return controller->GetNameBy(c); });
}

}  // namespace tenvar::routes
