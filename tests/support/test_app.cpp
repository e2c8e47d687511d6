/*
 * Builds the application inside the test process, serves it over HTTP and gives tests short ways
 * to send requests, make tokens and run SQL. The constructor reads the settings, replaces those
 * the test controls, builds the app, then listens and starts the server. Requests travel through a
 * real socket to port_, while Sql reaches the same database directly through db_.
 */
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "auth/jwt.hpp"
#include "http/server.hpp"
#include "main/app.hpp"
#include "main/database.hpp"
#include "main/scholar_settings_env.hpp"
#include "main/server_settings.hpp"
#include "search/scholar.hpp"
#include "support/log.hpp"
#include "support/pg.hpp"

namespace tenvar::testing {

namespace {

// Makes an SQL string literal by doubling each single quote: O'Brien becomes 'O''Brien'.
std::string Quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// The search with SCHOLAR_BASE_URL and SCHOLAR_TIMEOUT read at each search,
// so a test can point the app elsewhere after it was built.
class SearchAtEnvironment final : public search::Client {
  public:
    Result<std::vector<models::ArticleSearch>> FetchArticles(std::string_view query) override {
        return search::FetchArticlesFromGoogleScholar(query, app::ScholarSettingsFromEnv());
    }
};

}  // namespace

// Members are destroyed in reverse order, so the server, which is built on *app, goes before the
// app does.
struct TestApp::Impl {
    std::unique_ptr<web::App> app;
    std::unique_ptr<http::Server> server;
};

TestApp::TestApp(Options options) : impl_(std::make_unique<Impl>()) {
    // As start-up reads them, so a test sets the app's settings in the environment.
    app::SettingsRead read = app::ReadSettings();
    // A refused setting is only logged, and the app is still built with what was read.
    for (const std::optional<Error>& refused : {read.refused_before_database, read.refused_after_database}) {
        if (refused) LogLine(refused->text);
    }
    app::Settings& settings = read.settings;
    if (options.database_down) {
        // Port 1 on loopback: nothing listens there, so every connection is refused.
        db_ = storage::Config{"127.0.0.1", "1", "nothing", "nobody", "nothing", "disable"};
    } else {
        db_ = FreshDatabase();
    }
    // Set after either branch, as each assigns db_ whole and would wipe these out. Preparation and
    // time limits still come from the environment.
    db_.MaxConns = 8;
    db_.PreparedStatements = settings.database.PreparedStatements;
    db_.ConnectTimeout = settings.database.ConnectTimeout;
    db_.StatementTimeout = settings.database.StatementTimeout;
    // The app's settings and db_ must name the same database, or Sql would check a different one
    // from the app's.
    settings.database = db_;
    settings.login = {};
    settings.signing_key = options.signing_key;
    impl_->app = app::BuildApp(app::OpenDatabase(db_), settings, std::make_shared<SearchAtEnvironment>());
    http::ServerOptions server_options;
    server_options.host = "127.0.0.1";
    // Port 0 lets the system choose, so the real number is asked of the server after Listen.
    server_options.port = 0;
    server_options.workers = 8;
    server_options.io_threads = 1;
    server_options.banner = false;
    server_options.limits = options.limits;
    impl_->server = std::make_unique<http::Server>(*impl_->app, server_options);
    Status listening = impl_->server->Listen();
    // ADD_FAILURE marks the test failed without returning; gtest's fatal assertions cannot be used
    // in a constructor.
    if (!listening) ADD_FAILURE() << listening.error().text;
    impl_->server->Start();
    port_ = impl_->server->Port();
}

// Stops the server while the app it serves still exists; impl_ is released after this body.
TestApp::~TestApp() { impl_->server->Stop(); }

HttpResponse TestApp::Request(std::string_view method,
                              std::string_view target,
                              std::string_view body,
                              const HeaderList& headers) {
    HttpClient client(port_);
    return client.Request(method, target, body, headers);
}

HttpResponse TestApp::Json(std::string_view method,
                           std::string_view target,
                           std::string_view json,
                           std::string_view token) {
    HeaderList headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + std::string(token));
    return Request(method, target, json, headers);
}

std::string TestApp::TokenFor(std::string_view username) const {
    // Signed with kTestKey whatever options.signing_key was, so an app built with another key gets
    // a token not signed with its own.
    Result<std::string> token = auth::GenerateJWT(username, "user", kTestKey);
    if (!token) ADD_FAILURE() << token.error().text;
    return token.value_or("");
}

std::string TestApp::User(std::string_view username) {
    // The statement is built as text, so the name must go through Quote.
    Sql("INSERT INTO users (username, password, role) VALUES (" + Quote(username) + ", 'no hash', 'user')");
    return TokenFor(username);
}

std::vector<std::vector<std::optional<std::string>>> TestApp::Sql(std::string_view sql) const {
    // Qualified because the member Sql hides the free function of that name.
    return testing::Sql(db_, sql);
}

std::string TestApp::SqlValue(std::string_view sql) const {
    auto rows = Sql(sql);
    // No rows, a row without columns and NULL all give "", so a test cannot tell them from a
    // stored empty string here; Sql keeps them apart.
    if (rows.empty() || rows.front().empty() || !rows.front().front()) return "";
    return *rows.front().front();
}

}  // namespace tenvar::testing
