/*
 * Wires the article store, service and controller together and registers the article routes, with
 * the link, quote and flashcard routes placed between the main ones and the search. One controller
 * serves all the article handlers, and each handler holds a share of it.
 */
#include <utility>

#include "controller/article.hpp"
#include "repo/article.hpp"
#include "routes/article_items.hpp"
#include "routes/routes.hpp"
#include "services/article.hpp"

namespace tenvar::routes {

void ArticleRouter(const web::Router& router,
                   storage::Handle db,
                   services::Clock clock,
                   std::shared_ptr<search::Client> search) {
    // The database handle and the clock are copied here because the item routes below need them
    // again; the search client has no later use and is moved.
    auto articles = std::make_shared<controller::ArticleController>(
        services::NewArticleService(repo::NewArticleRepository(db, clock), std::move(search), clock));

    router.Get("/", [articles](web::Context& c) { return articles->GetArticle(c); });
    router.Get("/username/:username", [articles](web::Context& c) { return articles->GetArticleByUsername(c); });
    router.Get("/name/:name", [articles](web::Context& c) { return articles->GetArticlesByName(c); });
    router.Post("/create", [articles](web::Context& c) { return articles->CreateNewArticle(c); });
    router.Put("/:id", [articles](web::Context& c) { return articles->UpdateArticle(c); });
    router.Delete("/:id", [articles](web::Context& c) { return articles->DeleteArticle(c); });

    // Called before the search route to keep the fixed order in which the group's routes are
    // registered.
    RegisterArticleItemRoutes(router, db, clock);

    router.Get("/search", [articles](web::Context& c) { return articles->GetSimilarArticles(c); });
}

}  // namespace tenvar::routes
