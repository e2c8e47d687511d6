#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "auth/jwt.hpp"
#include "main/app.hpp"
#include "support/pg.hpp"
#include "web/server.hpp"

namespace tenvar::testing {

namespace {

std::string Quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

}  // namespace

struct TestApp::Impl {
    std::unique_ptr<web::App> app;
    std::unique_ptr<web::Server> server;
};

TestApp::TestApp(Options options) : impl_(std::make_unique<Impl>()) {
    ::setenv("SECRET_KEY", kTestKey, 1);
    if (options.database_down) {
        // Port 1 on loopback: nothing listens there, so every connection is refused.
        db_ = storage::Config{"127.0.0.1", "1", "nothing", "nobody", "nothing", "disable"};
    } else {
        db_ = FreshDatabase();
    }
    db_.MaxConns = 8;
    storage::NewConnection(db_);
    impl_->app = app::BuildApp();
    web::ServerOptions server_options;
    server_options.host = "127.0.0.1";
    server_options.port = 0;
    server_options.workers = 8;
    server_options.io_threads = 1;
    server_options.banner = false;
    server_options.limits = options.limits;
    impl_->server = std::make_unique<web::Server>(*impl_->app, server_options);
    Status listening = impl_->server->Listen();
    if (!listening) ADD_FAILURE() << listening.error().text;
    impl_->server->Start();
    port_ = impl_->server->Port();
}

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
    Result<std::string> token = auth::GenerateJWT(username, "user");
    if (!token) ADD_FAILURE() << token.error().text;
    return token.value_or("");
}

std::string TestApp::User(std::string_view username) {
    Sql("INSERT INTO users (username, password, role) VALUES (" + Quote(username) + ", 'no hash', 'user')");
    return TokenFor(username);
}

std::vector<std::vector<std::optional<std::string>>> TestApp::Sql(std::string_view sql) const {
    return testing::Sql(db_, sql);
}

std::string TestApp::SqlValue(std::string_view sql) const {
    auto rows = Sql(sql);
    if (rows.empty() || rows.front().empty() || !rows.front().front()) return "";
    return *rows.front().front();
}

}  // namespace tenvar::testing
