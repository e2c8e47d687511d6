#include "main/app.hpp"

#include <utility>

#include "auth/token_key.hpp"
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
    // The key goes to the two parts that use it: login, which signs tokens,
    // and the guard, which checks them and tells the handlers who calls.
    const auth::TokenKey key(settings.signing_key);
    routes::AuthRouter(api.Group("/auth"), db, clock, key, settings.login);
    routes::SecureRoutes(api, key);
    routes::BookRouter(api.Group("/books"), db);
    routes::UserRouter(api.Group("/users"), db, clock);
    routes::ArticleRouter(api.Group("/articles"), db, clock, std::move(search));
    routes::ReviewRouter(api.Group("/review"), db, settings.review, clock);
    routes::LibraryRouter(api, db, std::move(clock), settings.bibtex_workers);
    // Last, so nothing under /tenvar changes with the app on or off.
    routes::MountWebApp(*app, settings.web_app);
    return app;
}

}  // namespace tenvar::app
