#include "main/app.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include "routes/app.hpp"
#include "routes/routes.hpp"
#include "web/cors.hpp"

namespace tenvar::app {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

storage::Config ConfigFromEnv() {
    storage::Config config;
    config.Host = Env("DB_HOST");
    config.Port = Env("DB_PORT");
    config.Password = Env("DB_PASS");
    config.User = Env("DB_USER");
    config.SSLMode = Env("DB_SSLMODE");
    config.DBName = Env("DB_NAME");
    if (std::string max = Env("DB_MAX_CONNS"); !max.empty()) {
        char* end = nullptr;
        unsigned long n = std::strtoul(max.c_str(), &end, 10);
        if (*end == '\0' && n > 0 && n <= 1000) config.MaxConns = n;
    }
    return config;
}

std::unique_ptr<web::App> BuildApp(routes::LoginThrottling login) {
    auto app = std::make_unique<web::App>();
    app->Use(web::NewCors());
    web::Router api = app->Group("/tenvar");
    routes::SetUpRoutes(api);
    app->Use(web::NewCors());
    routes::AuthRouter(api.Group("/auth"), std::move(login));
    routes::SecureRoutes(api);
    routes::BookRouter(api.Group("/books"));
    routes::UserRouter(api.Group("/users"));
    routes::ArticleRouter(api.Group("/articles"));
    routes::ReviewRouter(api.Group("/review"));
    // Last, so nothing under /tenvar changes with the app on or off.
    routes::MountWebApp(*app);
    return app;
}

}  // namespace tenvar::app
