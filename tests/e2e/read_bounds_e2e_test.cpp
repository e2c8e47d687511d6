// A request's lines are bounded wherever they come: a chunk-size line or a
// trailer that never ends is refused at the head limit, whatever the path and
// without a token, and the server does not grow while a client sends it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/process_memory.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace read_bounds_e2e_test {

// What a client may make the server grow by: nothing near what it sends.
constexpr long kMaxGrowthKiB = GrowthBoundKiB(8 * 1024);
constexpr std::size_t kFlood = std::size_t{64} << 20;

std::string ChunkedHead(std::string_view target) {
    return "POST " + std::string(target) +
           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\n\r\n";
}

TEST(ReadBoundsTest, LinesOfAChunkedBodyThatNeverEndAreRefusedAtTheHeadLimit) {
    ServerProcess server;
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    struct Case {
        const char* name;
        std::string start;
        std::string_view repeated;  // sent over and over after the start
    };
    const Case cases[] = {
        {"chunk extension", ChunkedHead("/tenvar/auth/login") + "1;", "a"},
        {"chunk size", ChunkedHead("/anywhere") + "1", "0"},
        {"trailer line", ChunkedHead("/tenvar/books") + "1\r\nx\r\n0\r\nX-Trailer: ", "a"},
        {"trailer lines", ChunkedHead("/tenvar/articles") + "0\r\n", "X-T: y\r\n"},
    };
    for (const Case& c : cases) {
        const long before = ResidentKiB(server.child->Pid());
        RawConnection client(server.port);
        ASSERT_TRUE(client.Send(c.start)) << c.name;
        std::size_t sent = client.Flood(c.repeated, kFlood);
        std::optional<std::string> answer = client.ReadUntilClose(std::chrono::seconds(20));
        const long after = ResidentKiB(server.child->Pid());
        ASSERT_TRUE(answer) << c.name << ": still open";
        std::optional<WireAnswer> parsed = ParseWireAnswer(*answer);
        ASSERT_TRUE(parsed) << c.name << ": " << *answer;
        EXPECT_EQ(parsed->response.status, 400) << c.name;
        EXPECT_EQ(parsed->response.Header("Connection"), "close") << c.name;
        EXPECT_LT(sent, kFlood) << c.name << ": the server never answered";
        EXPECT_LT(after - before, kMaxGrowthKiB) << c.name;
    }
}

TEST(ReadBoundsTest, ChunkExtensionsAndTrailersWithinTheLimitAreRead) {
    ServerProcess server;
    ASSERT_TRUE(server.Up()) << server.child->Stdout() << server.child->Stderr();
    const std::string body = R"({"username":"chunky","password":"a long enough password"})";
    const std::string extension = ";note=" + std::string(3000, 'e');
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    RawConnection client(server.port);
    // Each line nearly as long as the limit allows; the last chunk's line
    // and the trailers are read together, so they share it.
    ASSERT_TRUE(client.Send(ChunkedHead("/tenvar/auth/register") + size + extension + "\r\n" + body + "\r\n0" +
                            extension + "\r\nX-Trailer: " + std::string(900, 't') + "\r\n\r\n"));
    std::optional<std::string> answer = client.ReadUntilClose(std::chrono::seconds(20));
    ASSERT_TRUE(answer);
    std::optional<WireAnswer> parsed = ParseWireAnswer(*answer);
    ASSERT_TRUE(parsed) << *answer;
    EXPECT_EQ(parsed->response.status, 200) << parsed->response.body;
    EXPECT_EQ(parsed->response.body, R"({"message":"User registered"})");
}

}  // namespace read_bounds_e2e_test
}  // namespace tenvar::testing
