#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/raw_connection.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace console_batch_e2e_test {

// Connections served at once, so that one turn of an I/O thread reads many
// requests and prints their blocks together.
constexpr int kConnections = 12;
constexpr auto kAnswerWait = std::chrono::seconds(10);

std::string Block(std::string_view method, std::string_view path, std::string_view body) {
    return "\n------------[Debug Info Start]---------------\nServicing " + std::string(method) + " " +
           std::string(path) + "..\n> req.params: \n> req.body: " + std::string(body) +
           "\n------------[Debug Info End]---------------\n";
}

std::string Get(std::string_view path, std::string_view token) {
    std::string head = "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n";
    if (!token.empty()) head += "Authorization: Bearer " + std::string(token) + "\r\n";
    return head + "\r\n";
}

std::string PostJson(std::string_view path, std::string_view json) {
    return "POST " + std::string(path) +
           " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
           "\r\n\r\n" + std::string(json);
}

// Reads one whole answer; each request here is answered before the next is sent.
std::optional<WireAnswer> ReadAnswer(RawConnection& conn) {
    std::string bytes;
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
    while (std::chrono::steady_clock::now() < until) {
        std::optional<WireAnswer> answer = ParseWireAnswer(bytes);
        if (answer && answer->complete) return answer;
        bytes += conn.ReadSome(65536, std::chrono::milliseconds(200));
    }
    return std::nullopt;
}

class ConsoleBatchE2eTest : public ::testing::Test {
  protected:
    // Sends one request on every connection at once, then checks, as each
    // answer arrives, that its request's console text is already written.
    void EveryAnswerFindsItsLines(const std::vector<std::string>& requests,
                                  const std::vector<std::vector<std::string>>& lines,
                                  int status) {
        for (int i = 0; i < kConnections; ++i) ASSERT_TRUE(connections_[i]->Send(requests[i]));
        for (int i = 0; i < kConnections; ++i) {
            std::optional<WireAnswer> answer = ReadAnswer(*connections_[i]);
            // Read before anything else: what the server wrote by the time its answer came.
            const std::string text = out_.Text();
            ASSERT_TRUE(answer) << "connection " << i;
            EXPECT_EQ(answer->response.status, status);
            std::size_t at = 0;
            for (const std::string& line : lines[i]) {
                std::size_t found = text.find(line, at);
                ASSERT_NE(found, std::string::npos) << "connection " << i << " lacks, in order:\n" << line;
                at = found + line.size();
            }
        }
    }

    void SetUp() override {
        for (int i = 0; i < kConnections; ++i) {
            connections_.push_back(std::make_unique<RawConnection>(app_.port()));
            ASSERT_TRUE(connections_.back()->Connected());
        }
    }

    TestApp app_;
    CaptureFd out_;
    std::vector<std::unique_ptr<RawConnection>> connections_;
};

TEST_F(ConsoleBatchE2eTest, AnswersComeAfterTheirDebugBlocks) {
    const std::string token = app_.TokenFor("reader");
    struct Kind {
        const char* name;
        bool with_token;
        int status;
    };
    // Answered without a coroutine (no route), by the guard inside one, and
    // after a statement.
    const Kind kinds[] = {{"nowhere", true, 404}, {"books", false, 401}, {"books", true, 200}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(std::string(kind.name) + (kind.with_token ? " with a token" : " without"));
        std::vector<std::string> requests;
        std::vector<std::vector<std::string>> lines;
        for (int i = 0; i < kConnections; ++i) {
            std::string path = "/tenvar/" + std::string(kind.name) + "/" + std::to_string(i) +
                               (kind.with_token ? "t" : "n") + std::to_string(kind.status);
            if (kind.status == 200) path = "/tenvar/books/" + std::to_string(100 + i);
            requests.push_back(Get(path, kind.with_token ? token : ""));
            lines.push_back({Block("GET", path, "")});
        }
        EveryAnswerFindsItsLines(requests, lines, kind.status);
    }
}

TEST_F(ConsoleBatchE2eTest, StatementLogEntriesKeepTheirPlaceBeforeTheAnswer) {
    std::vector<std::string> requests;
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < kConnections; ++i) {
        const std::string name = "nobody" + std::to_string(i);
        const std::string body = R"({"username":")" + name + R"(","password":"x"})";
        requests.push_back(PostJson("/tenvar/auth/login", body));
        // Both printers' blocks, then the failed lookup's entry naming the user.
        const std::string masked = R"({"username":")" + name + R"(","password":"********"})";
        lines.push_back({Block("POST", "/tenvar/auth/login", masked), Block("POST", "/tenvar/auth/login", masked),
                         "record not found", "'" + name + "'"});
    }
    EveryAnswerFindsItsLines(requests, lines, 500);
}

}  // namespace console_batch_e2e_test
}  // namespace tenvar::testing
