#include "routes/article_items.hpp"

#include <memory>
#include <string>

#include "controller/item_kinds.hpp"
#include "repo/item_store.hpp"
#include "services/items.hpp"

namespace tenvar::routes {

namespace {

void RegisterItemKind(const web::Router& router,
                      const storage::Handle& db,
                      const services::Clock& clock,
                      const controller::ItemRoutes& routes,
                      const std::string& signing_key) {
    const services::ItemKind& kind = routes.kind;
    auto items = std::make_shared<controller::ItemController>(
        services::NewItemService(repo::NewItemRepository(db, kind.table, clock), kind), routes, signing_key);
    const std::string path(routes.path);
    router.Post(path, [items](web::Context& c) { return items->Create(c); });
    router.Put(path + "/:id", [items](web::Context& c) { return items->Update(c); });
    router.Delete(path + "/:id", [items](web::Context& c) { return items->Delete(c); });
}

}  // namespace

void RegisterArticleItemRoutes(const web::Router& router,
                               const storage::Handle& db,
                               const services::Clock& clock,
                               const std::string& signing_key) {
    RegisterItemKind(router, db, clock, controller::kLinkRoutes, signing_key);
    RegisterItemKind(router, db, clock, controller::kQuoteRoutes, signing_key);
    RegisterItemKind(router, db, clock, controller::kFlashcardRoutes, signing_key);
}

}  // namespace tenvar::routes
