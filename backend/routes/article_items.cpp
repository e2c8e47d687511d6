/*
 * Registers create, update and delete routes for links, quotes and flashcards through one shared
 * routine. The kinds differ only in the ItemRoutes description handed in, which supplies the path,
 * the table and the rules for the service.
 */
#include "routes/article_items.hpp"

#include <memory>
#include <string>

#include "controller/item_kinds.hpp"
#include "repo/item_store.hpp"
#include "services/items.hpp"

namespace tenvar::routes {

namespace {

// Builds a separate repository, service and controller for each kind. A path of /x would give POST
// /x, PUT /x/:id and DELETE /x/:id. The handlers capture the shared pointer by value, which keeps
// the controller alive after this function returns.
void RegisterItemKind(const web::Router& router,
                      const storage::Handle& db,
                      const services::Clock& clock,
                      const controller::ItemRoutes& routes) {
    const services::ItemKind& kind = routes.kind;
    auto items = std::make_shared<controller::ItemController>(
        services::NewItemService(repo::NewItemRepository(db, kind.table, clock), kind), routes);
    const std::string path(routes.path);
    router.Post(path, [items](web::Context& c) { return items->Create(c); });
    router.Put(path + "/:id", [items](web::Context& c) { return items->Update(c); });
    router.Delete(path + "/:id", [items](web::Context& c) { return items->Delete(c); });
}

}  // namespace

void RegisterArticleItemRoutes(const web::Router& router, const storage::Handle& db, const services::Clock& clock) {
    RegisterItemKind(router, db, clock, controller::kLinkRoutes);
    RegisterItemKind(router, db, clock, controller::kQuoteRoutes);
    RegisterItemKind(router, db, clock, controller::kFlashcardRoutes);
}

}  // namespace tenvar::routes
