// An answer is made at the database's pace whatever its client does: what the
// client has not taken yet is spooled, so clients that stop reading hold no
// database connection. They are cut after SEND_TIMEOUT, the spool's disk is
// bounded by SPOOL_DISK, and an HTTP/1.0 client gets a length, not chunks.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/jwt.hpp"
#include "support/exposition.hpp"
#include "support/http_client.hpp"
#include "support/pg.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace slow_reader_e2e_test {

using namespace std::chrono_literals;

// Fewer database connections than clients that stop reading: if each held
// one, everyone else would wait.
constexpr const char* kPoolSize = "10";
constexpr int kStalled = 30;
// Enough to show the send deadline and the disk bound, which each listing
// reaches on its own (each costs a good part of a second under the sanitizers).
constexpr int kCutClients = 4;
// About 6 MiB of listing: more than the socket buffers of a client that does
// not read take (the server's side grows to 4 MiB) and one MiB in hand, so
// without the spool its request could not end.
constexpr const char* kSeed = R"sql(
    INSERT INTO users (username, password, role) VALUES ('reader', 'no hash', 'user');
    INSERT INTO articles (username, name, authors, "use", description)
        SELECT 'reader', 'title ' || g, 'author ' || g, 'use', repeat('long description ', 120) || g
        FROM generate_series(1, 2900) g;
)sql";
// A receive buffer small enough that the server's bytes stay out of the client.
constexpr int kStalledReceiveBuffer = 4096;

const std::map<std::string, std::string> kListed = {
    {"method", "GET"}, {"route", "/tenvar/articles"}, {"status", "200"}};

class SlowReaderTest : public ::testing::Test {
  protected:
    void Start(ServerProcess::Env env) {
        env.emplace("DB_MAX_CONNS", kPoolSize);
        server_.emplace(std::move(env));
        ASSERT_TRUE(server_->Up()) << server_->child->Stdout() << server_->child->Stderr();
        Sql(server_->db, kSeed);
        Result<std::string> token = auth::GenerateJWT("reader", "user", ServerProcess::kKey);
        ASSERT_TRUE(token);
        token_ = *token;
    }

    std::string Listing(std::string_view version, bool close = false) const {
        return "GET /tenvar/articles HTTP/" + std::string(version) + "\r\nHost: x\r\nAuthorization: Bearer " + token_ +
               "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
    }

    // The listing, read at once by an ordinary client.
    HttpResponse ReadAtOnce() {
        HttpClient client(server_->port);
        return client.Request("GET", "/tenvar/articles", "", {{"Authorization", "Bearer " + token_}});
    }

    // Clients that ask for the listing, see its first bytes and stop reading.
    std::vector<std::unique_ptr<RawConnection>> Stall(int count, bool close = false) {
        std::vector<std::unique_ptr<RawConnection>> stalled;
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<RawConnection>(server_->port, kStalledReceiveBuffer);
            EXPECT_TRUE(c->Send(Listing("1.1", close)));
            stalled.push_back(std::move(c));
        }
        for (auto& c : stalled) {
            EXPECT_EQ(c->ReadSome(12, 30s), "HTTP/1.1 200") << server_->child->Stdout() << server_->child->Stderr();
        }
        return stalled;
    }

    double Metric(std::string_view name, const std::map<std::string, std::string>& labels = {}) {
        HttpClient admin(server_->admin_port);
        auto samples = ParseExposition(admin.Request("GET", "/metrics").body);
        return samples ? SampleValue(*samples, name, labels) : -1;
    }

    // Reads the rest of a chunked answer whose first bytes were `start`.
    static std::optional<WireAnswer> ReadRest(RawConnection& c, std::string start) {
        std::string bytes = std::move(start);
        while (!bytes.ends_with("\r\n0\r\n\r\n")) {
            std::string piece = c.ReadSome(256 << 10, 20s);
            if (piece.empty()) break;
            bytes += piece;
        }
        return ParseWireAnswer(bytes);
    }

    // Polls the metric until it reaches `value`; false if it never does.
    bool AwaitMetric(std::string_view name, const std::map<std::string, std::string>& labels, double value) {
        for (auto give_up = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < give_up;) {
            if (Metric(name, labels) >= value) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::optional<ServerProcess> server_;
    std::string token_;
};

TEST_F(SlowReaderTest, ClientsThatStopReadingHoldNoDatabaseConnection) {
    ASSERT_NO_FATAL_FAILURE(Start({{"SEND_TIMEOUT", "0"}}));
    const HttpResponse whole = ReadAtOnce();
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), std::size_t{6} << 20);

    std::vector<std::unique_ptr<RawConnection>> stalled = Stall(kStalled);
    // Every stalled listing's handler has returned: its rows are all read,
    // its connection and its cursor's transaction given back.
    ASSERT_TRUE(AwaitMetric("tenvar_http_requests_total", kListed, 1 + kStalled));
    EXPECT_EQ(Metric("tenvar_db_pool_connections", {{"state", "in_use"}}), 0);
    for (int i = 0; i < kStalled; ++i) {
        HttpClient other(server_->port);
        HttpResponse book = other.Request("GET", "/tenvar/books/1", "", {{"Authorization", "Bearer " + token_}});
        EXPECT_EQ(book.status, 200) << book.body;
    }
    EXPECT_EQ(Metric("tenvar_http_send_timeouts_total"), 0);

    // A spooled answer read after the pause is the answer read at once.
    for (std::size_t i = 0; i < 2; ++i) {
        std::optional<WireAnswer> late = ReadRest(*stalled[i], "HTTP/1.1 200");
        ASSERT_TRUE(late);
        EXPECT_TRUE(late->complete);
        EXPECT_EQ(late->response.Header("Transfer-Encoding"), "chunked");
        EXPECT_TRUE(late->response.body == whole.body) << "spooled answer differs";
    }

    // HTTP/1.0 gets the same bytes with their length, and the connection closes.
    RawConnection old(server_->port);
    ASSERT_TRUE(old.Send(Listing("1.0")));
    std::optional<std::string> bytes = old.ReadUntilClose(20s);
    ASSERT_TRUE(bytes);
    std::optional<WireAnswer> answer = ParseWireAnswer(*bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->response.status, 200);
    EXPECT_EQ(answer->response.Header("Transfer-Encoding"), "");
    EXPECT_EQ(answer->response.Header("Content-Length"), std::to_string(whole.body.size()));
    EXPECT_TRUE(answer->complete);
    EXPECT_TRUE(answer->response.body == whole.body) << "HTTP/1.0 answer differs";
}

TEST_F(SlowReaderTest, ClientsThatTakeNothingAreCutAfterTheSendTimeout) {
    ASSERT_NO_FATAL_FAILURE(Start({{"SEND_TIMEOUT", "2"}}));
    std::vector<std::unique_ptr<RawConnection>> stalled = Stall(kCutClients);
    ASSERT_TRUE(AwaitMetric("tenvar_http_send_timeouts_total", {}, kCutClients));
    for (auto& c : stalled) {
        std::optional<std::string> rest = c->ReadUntilClose(20s);
        ASSERT_TRUE(rest) << "not closed";
        std::optional<WireAnswer> answer = ParseWireAnswer("HTTP/1.1 200" + *rest);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->complete);
    }
    // A client that keeps reading is not cut, though the whole answer takes
    // it longer than the timeout.
    RawConnection slow(server_->port);
    ASSERT_TRUE(slow.Send(Listing("1.1", true)));
    std::string bytes;
    for (std::size_t pause_at = 1 << 20;;) {
        std::string piece = slow.ReadSome(1 << 20, 20s);
        if (piece.empty()) break;
        bytes += piece;
        if (bytes.size() < pause_at) continue;
        pause_at += 1 << 20;
        std::this_thread::sleep_for(600ms);
    }
    std::optional<WireAnswer> answer = ParseWireAnswer(bytes);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->complete);
    EXPECT_EQ(Metric("tenvar_http_send_timeouts_total"), kCutClients);
}

TEST_F(SlowReaderTest, AnAnswerThatWouldPassTheSpoolDiskBoundIsCut) {
    // Each stalled answer puts more than one MiB on disk: they cannot all fit.
    ASSERT_NO_FATAL_FAILURE(Start({{"SEND_TIMEOUT", "0"}, {"SPOOL_DISK", std::to_string(2 << 20)}}));
    constexpr int kClients = 3;
    std::vector<std::unique_ptr<RawConnection>> stalled = Stall(kClients, true);
    ASSERT_TRUE(AwaitMetric("tenvar_http_requests_total", kListed, kClients));
    const double overflows = Metric("tenvar_http_spool_overflows_total");
    EXPECT_GE(overflows, 1);
    int cut = 0;
    for (auto& c : stalled) {
        std::optional<std::string> rest = c->ReadUntilClose(20s);
        ASSERT_TRUE(rest);
        std::optional<WireAnswer> answer = ParseWireAnswer("HTTP/1.1 200" + *rest);
        ASSERT_TRUE(answer);
        cut += answer->complete ? 0 : 1;
    }
    EXPECT_EQ(cut, overflows);
    std::string out = server_->child->Stdout();
    int lines = 0;
    for (std::size_t at = 0; (at = out.find("answer cut short: GET /tenvar/articles\n", at)) != std::string::npos;
         ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, overflows);
    // The server serves on.
    HttpClient other(server_->port);
    EXPECT_EQ(other.Request("GET", "/tenvar/books/1", "", {{"Authorization", "Bearer " + token_}}).status, 200);
}

}  // namespace slow_reader_e2e_test
}  // namespace tenvar::testing
