#include "main/app.hpp"

#include <utility>

#include "routes/app.hpp"
#include "routes/routes.hpp"
#include "web/cors.hpp"

namespace tenvar::app {

std::unique_ptr<web::App> BuildApp(storage::Handle db,
                                   const Settings& settings,
                                   std::shared_ptr<search::Client> search,
                                   services::Clock clock) {
    auto app = std::make_unique<web::App>();
    app->Use(web::NewCors());
    web::Router api = app->Group("/tenvar");
    routes::SetUpRoutes(api);
    app->Use(web::NewCors());
    routes::AuthRouter(api.Group("/auth"), db, clock, settings.signing_key, settings.login);
    routes::SecureRoutes(api, settings.signing_key);
    routes::BookRouter(api.Group("/books"), db);
    routes::UserRouter(api.Group("/users"), db, clock, settings.signing_key);
    routes::ArticleRouter(api.Group("/articles"), db, clock, std::move(search), settings.signing_key);
    routes::ReviewRouter(api.Group("/review"), db, settings.review, clock, settings.signing_key);
    routes::LibraryRouter(api, db, std::move(clock), settings.signing_key, settings.bibtex_workers);
    // Last, so nothing under /tenvar changes with the app on or off.
    routes::MountWebApp(*app, settings.web_app);
    return app;
}

}  // namespace tenvar::app
