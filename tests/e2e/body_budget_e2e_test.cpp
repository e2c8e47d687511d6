// Request bodies are charged to BODY_MEMORY as their bytes arrive, never for
// the length their heads declare, and one client (the peer, or the last
// X-Forwarded-For entry of a trusted proxy) holds at most an eighth of it:
// many connections that announce large bodies and trickle them neither grow
// the server nor keep any other client out.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process_memory.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace body_budget_e2e_test {

using namespace std::chrono_literals;

// The attack: as many connections as passed the whole default budget when
// each was charged its declared length (65 × 4 MiB > 256 MiB).
constexpr int kTricklers = 65;
constexpr std::size_t kDeclared = std::size_t{4} << 20;
// What each trickler sends in all: the body memory doubles as bytes arrive,
// so this much is held exactly, and 64 of them fill a 2 MiB share.
constexpr std::size_t kTrickled = 32 << 10;
// BODY_MEMORY for the attack: a client's share is an eighth, 2 MiB.
constexpr std::size_t kBodyMemory = std::size_t{16} << 20;
constexpr std::size_t kShare = kBodyMemory / 8;
// What the attack may make the server grow by: the bodies' 2 MiB, the
// connections' buffers and the allocator's slack; nothing near the 260 MiB
// declared.
constexpr long kMaxGrowthKiB = GrowthBoundKiB(8 * 1024);

std::string PostHead(std::string_view target, std::size_t length, std::string_view extra_headers = "") {
    return "POST " + std::string(target) +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\n" + std::string(extra_headers) + "\r\n";
}

// A registration or login body padded with white space to `size` bytes.
std::string Credentials(std::string_view username, std::size_t size) {
    std::string body = R"({"username":")" + std::string(username) + R"(","password":"a long enough password")";
    if (body.size() + 1 < size) body.resize(size - 1, ' ');
    return body + "}";
}

// One request on its own connection from `source`, read to the close.
std::optional<WireAnswer> Exchange(uint16_t port,
                                   std::string_view source,
                                   std::string_view target,
                                   const std::string& body,
                                   std::string_view extra_headers = "") {
    RawConnection c(port, 0, source);
    if (!c.Connected()) return std::nullopt;
    if (!c.Send(PostHead(target, body.size(), std::string(extra_headers) + "Connection: close\r\n") + body)) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = c.ReadUntilClose(20s);
    if (!bytes) return std::nullopt;
    return ParseWireAnswer(*bytes);
}

int Status(const std::optional<WireAnswer>& answer) { return answer ? answer->response.status : 0; }

void ExpectBusy(std::string_view bytes, std::string_view what) {
    std::optional<WireAnswer> answer = ParseWireAnswer(bytes);
    ASSERT_TRUE(answer) << what << ": " << bytes;
    EXPECT_EQ(answer->response.status, 503) << what;
    EXPECT_EQ(answer->response.Header("Retry-After"), "1") << what;
    EXPECT_EQ(answer->response.Header("Connection"), "close") << what;
}

// Connections that announce large login bodies and send a part of them.
struct Tricklers {
    std::vector<std::unique_ptr<RawConnection>> connections;

    Tricklers(uint16_t port, int count, std::string_view source, std::string_view extra_headers = "") {
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<RawConnection>(port, 0, source);
            EXPECT_TRUE(c->Send(PostHead("/tenvar/auth/login", kDeclared, extra_headers)));
            connections.push_back(std::move(c));
        }
    }

    // Each sends `bytes` more of its body.
    void Send(std::size_t bytes) {
        const std::string piece(bytes, ' ');
        for (auto& c : connections) c->Send(piece);
    }

    // Waits until a connection has been answered and returns the answers of
    // all that have been by then; every one is closed after.
    std::vector<std::string> Refused() {
        std::vector<std::string> answers;
        for (int round = 0; round < 400 && answers.empty(); ++round) {
            for (auto& c : connections) {
                std::string bytes = c->ReadSome(4096, 0ms);
                if (bytes.empty()) continue;
                if (std::optional<std::string> rest = c->ReadUntilClose(20s)) bytes += *rest;
                answers.push_back(bytes);
            }
            if (answers.empty()) std::this_thread::sleep_for(50ms);
        }
        return answers;
    }
};

TEST(BodyBudgetTest, TrickledBodiesAreChargedWhatArrivedAndPastItsShareOnlyThatAddressIsRefused) {
    ServerProcess server({{"BODY_MEMORY", std::to_string(kBodyMemory)}});
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();

    Tricklers attack(server.port, kTricklers, "127.0.0.1");
    attack.Send(1024);
    // 65 declared 4 MiB bodies: charged their lengths, they would pass
    // BODY_MEMORY sixteen times over; charged what came (4 KiB each), the
    // same address still has room for a body of 1.5 MiB.
    EXPECT_EQ(
        Status(Exchange(server.port, "127.0.0.1", "/tenvar/auth/register", Credentials("sameaddress", 1536 << 10))),
        200);

    // Now each holds 32 KiB: 65 of them pass the address's 2 MiB share.
    const long before = ResidentKiB(server.child->Pid());
    attack.Send(kTrickled - 1024);
    std::vector<std::string> refused = attack.Refused();
    ASSERT_FALSE(refused.empty()) << "the address passed its share unrefused";
    for (const std::string& bytes : refused) ExpectBusy(bytes, "a trickler past the share");
    // Those left hold their bodies within the share.
    std::size_t open = 0;
    for (auto& c : attack.connections) open += c->Connected() ? 1 : 0;
    EXPECT_LE(open * kTrickled, kShare);
    EXPECT_GE(open, kShare / kTrickled - 2) << "only the connections past the share are refused";

    // The address is full: a further body of it is refused...
    std::optional<WireAnswer> same =
        Exchange(server.port, "127.0.0.1", "/tenvar/auth/login", Credentials("sameaddress", 1 << 20));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->response.status, 503);
    EXPECT_EQ(same->response.Header("Retry-After"), "1");
    // ...while another address registers and logs in.
    EXPECT_EQ(Status(Exchange(server.port, "127.0.0.2", "/tenvar/auth/register", Credentials("other", 300))), 200);
    std::optional<WireAnswer> login =
        Exchange(server.port, "127.0.0.2", "/tenvar/auth/login", Credentials("other", 300));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->response.status, 200) << login->response.body;
    EXPECT_NE(login->response.body.find("\"token\""), std::string::npos);

    const long during = ResidentKiB(server.child->Pid());
    EXPECT_LT(during - before, kMaxGrowthKiB) << "grew by " << during - before << " KiB";

    // The tricklers go: the address may send bodies again.
    attack.connections.clear();
    // (The server sees the closes a moment later.)
    std::optional<WireAnswer> again;
    for (int i = 0; i < 100 && Status(again) != 200; ++i) {
        if (i > 0) std::this_thread::sleep_for(100ms);
        again = Exchange(server.port, "127.0.0.1", "/tenvar/auth/register", Credentials("sameagain", 1 << 20));
        ASSERT_TRUE(Status(again) == 200 || Status(again) == 503) << Status(again);
    }
    EXPECT_EQ(Status(again), 200) << "the address's share came back";
}

TEST(BodyBudgetTest, TheClientBehindATrustedProxyIsItsLastForwardedForEntry) {
    http::RequestLimits limits;
    limits.body_memory = std::size_t{1} << 20;  // shares of 128 KiB
    limits.trusted_proxies = TrustedProxies::Parse("127.0.0.1/32").value();
    TestApp app(TestApp::Options{.limits = limits});

    // Five bodies of 32 KiB from one client behind the proxy: past its 128 KiB.
    Tricklers attack(app.port(), 5, "127.0.0.1", "X-Forwarded-For: 198.51.100.1, 203.0.113.7\r\n");
    attack.Send(kTrickled);
    std::vector<std::string> refused = attack.Refused();
    ASSERT_FALSE(refused.empty());
    for (const std::string& bytes : refused) ExpectBusy(bytes, "past the forwarded client's share");

    struct Case {
        const char* name;
        const char* source;
        const char* forwarded;
        int status;
    };
    const Case cases[] = {
        {"the same forwarded client", "127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", 503},
        {"an earlier entry is the client's to write", "127.0.0.1", "X-Forwarded-For: 198.51.100.2, 203.0.113.7\r\n",
         503},
        {"another forwarded client", "127.0.0.1", "X-Forwarded-For: 203.0.113.8\r\n", 200},
        {"the proxy's own requests", "127.0.0.1", "", 200},
        {"an untrusted peer is its own client", "127.0.0.2", "X-Forwarded-For: 203.0.113.7\r\n", 200},
    };
    int registered = 0;
    for (const Case& c : cases) {
        const std::string username = "user" + std::to_string(registered++);
        EXPECT_EQ(Status(Exchange(app.port(), c.source, "/tenvar/auth/register", Credentials(username, 100 << 10),
                                  c.forwarded)),
                  c.status)
            << c.name;
    }
    EXPECT_EQ(app.SqlValue("SELECT count(*) FROM users"), "3");
}

}  // namespace body_budget_e2e_test
}  // namespace tenvar::testing
