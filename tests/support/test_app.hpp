#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_limits.hpp"
#include "storage/postgres.hpp"
#include "support/http_client.hpp"

namespace tenvar::testing {

// The whole application as `main` builds it, on a fresh database of the test
// cluster, served on an ephemeral loopback port. Its settings are read from
// the environment when it is built, as start-up reads them, but for the
// database and the signing key (the options'), SCHOLAR_BASE_URL and
// SCHOLAR_TIMEOUT (read at each search, so a test can repoint them) and the
// login throttle (off).
class TestApp {
  public:
    static constexpr const char* kTestKey = "test-signing-key";

    struct Options {
        // Points the app at a closed port instead of a fresh database.
        bool database_down = false;
        // The server's bounds on requests being read.
        http::RequestLimits limits = {};
        // The app's SECRET_KEY; empty: no token is issued or accepted.
        std::string signing_key = kTestKey;
    };

    TestApp() : TestApp(Options{}) {}
    explicit TestApp(Options options);
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // A request on a fresh connection.
    HttpResponse Request(std::string_view method,
                         std::string_view target,
                         std::string_view body = "",
                         const HeaderList& headers = {});
    // A JSON request (Content-Type: application/json) with "Authorization: Bearer <token>" when a token is given.
    HttpResponse Json(std::string_view method,
                      std::string_view target,
                      std::string_view json,
                      std::string_view token = "");

    // A token for a username, signed with kTestKey like login's (no account is needed to pass the guard).
    std::string TokenFor(std::string_view username) const;
    // Inserts a live account directly (no bcrypt) and returns a token for it.
    std::string User(std::string_view username);

    // Runs SQL on the app's database outside the app (set-up and checks).
    std::vector<std::vector<std::optional<std::string>>> Sql(std::string_view sql) const;
    // The first column of the first row, "" when none or NULL.
    std::string SqlValue(std::string_view sql) const;

    const storage::Config& db() const { return db_; }
    uint16_t port() const { return port_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    storage::Config db_;
    uint16_t port_ = 0;
};

}  // namespace tenvar::testing
