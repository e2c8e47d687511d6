// Uploaded files whose reading would cost far more than their size: a card
// file line of millions of fields, a backup of millions of elements. Each is
// refused with 400, several at once, while the server's peak memory stays
// bounded and another client is served; nothing is written.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/jwt.hpp"
#include "support/compress.hpp"
#include "support/http_client.hpp"
#include "support/pg.hpp"
#include "support/process_memory.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace hostile_files_e2e_test {

using json = nlohmann::json;

// How far four such uploads at once may raise the server's peak resident
// memory: each holds its body decompressed (at most 4 MiB, and a copy while
// it is decoded) and what it has read up to the bound it is refused at (a
// backup: up to 10,000 records of a kind). Reading a whole four-million-field
// line took 67 MiB per upload, building a backup of a million elements as a
// tree more than 100 MiB.
constexpr long kMaxGrowthKiB = GrowthBoundKiB(64 * 1024);

// Sets the process's peak resident memory back to its present one; false
// where the kernel does not let us.
bool ResetPeak(pid_t pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

struct Upload {
    std::string_view name;
    std::string target;
    std::string_view type;
    std::string body;  // gzip-compressed
    int copies;        // sent at once
    std::string error;
};

class HostileFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Up()) << server_.child->Stdout() << server_.child->Stderr();
        Result<std::string> token = auth::GenerateJWT("mallory", "user", ServerProcess::kKey);
        ASSERT_TRUE(token);
        auth_ = "Bearer " + *token;
        Sql(server_.db,
            "INSERT INTO users (username) VALUES ('mallory');"
            "INSERT INTO articles (id, username, name) VALUES (1, 'mallory', 'deck');"
            "INSERT INTO article_flashcards (article_id, question, answer) VALUES (1, 'q', 'a');"
            "SELECT setval('articles_id_seq', 1)");
    }

    HttpResponse Send(std::string_view method,
                      std::string_view target,
                      std::string_view body = {},
                      HeaderList headers = {}) {
        HttpClient client(server_.port);
        client.SetReadTimeout(std::chrono::seconds(120));
        headers.emplace_back("Authorization", auth_);
        return client.Request(method, target, body, headers);
    }

    // Sends the copies of `u` at once while another client asks for its card
    // file again and again; checks every answer and the peak's growth.
    void Attack(const Upload& u) {
        const pid_t pid = server_.child->Pid();
        const bool reset = ResetPeak(pid);
        const long before = reset ? StatusKiB(pid, "VmRSS") : StatusKiB(pid, "VmHWM");

        std::atomic<bool> done{false};
        std::vector<int> others;
        std::thread other([&] {
            // At least one request, then more until the uploads are answered.
            do {
                others.push_back(Send("GET", "/tenvar/articles/1/export/cards").status);
            } while (!done.load());
        });
        std::vector<HttpResponse> answers(static_cast<std::size_t>(u.copies));
        std::vector<std::thread> senders;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            senders.emplace_back([&, i] {
                answers[i] = Send("POST", u.target, u.body,
                                  {{"Content-Type", std::string(u.type)}, {"Content-Encoding", "gzip"}});
            });
        }
        for (std::thread& t : senders) t.join();
        done = true;
        other.join();
        const long growth = StatusKiB(pid, "VmHWM") - before;
        std::printf("%s: %d uploads of %zu bytes, peak grew %ld KiB (peak reset: %s)\n", std::string(u.name).c_str(),
                    u.copies, u.body.size(), growth, reset ? "yes" : "no");

        for (const HttpResponse& a : answers) {
            EXPECT_EQ(a.status, 400) << u.name << ": " << a.body;
            EXPECT_EQ(json::parse(a.body, nullptr, false), json({{"error", u.error}})) << u.name;
        }
        EXPECT_LT(growth, kMaxGrowthKiB) << u.name;
        ASSERT_FALSE(others.empty());
        for (int status : others) EXPECT_EQ(status, 200) << u.name << ": another client";
        // Alive, and nothing was written.
        EXPECT_EQ(Send("GET", "/tenvar/articles/1/export/cards").status, 200) << u.name;
        EXPECT_EQ(Sql(server_.db, "SELECT count(*) FROM article_flashcards")[0][0], "1") << u.name;
        EXPECT_EQ(Sql(server_.db, "SELECT count(*) FROM articles")[0][0], "1") << u.name;
    }

    // A small allocator quarantine, so memory the server frees is not
    // counted as held (the test build runs under the address sanitizer).
    ServerProcess server_{ServerProcess::Env{{"ASAN_OPTIONS", "quarantine_size_mb=1"}}};
    std::string auth_;
};

std::string TabLine(std::size_t tabs) { return Gzip("q\ta\n" + std::string(tabs, '\t') + "\n"); }

TEST_F(HostileFilesTest, ACardFileLineOfMillionsOfFieldsIsRefusedAtItsWidth) {
    const Upload uploads[] = {
        {"four million tabs, four at once", "/tenvar/articles/1/import/cards", "text/plain", TabLine(4'000'000), 4,
         "line 2: too many fields (4000001, at most 3)"},
        {"a million tabs", "/tenvar/articles/1/import/cards", "text/plain", TabLine(1'000'000), 1,
         "line 2: too many fields (1000001, at most 3)"},
    };
    for (const Upload& u : uploads) Attack(u);
}

// A document of about 4 MiB, the most a body may decompress to: `element`
// repeated inside `open` ... `close`.
std::string BackupOf(std::string_view open, std::string_view element, std::string_view close) {
    std::string doc(open);
    const std::size_t room = (std::size_t{4} << 20) - open.size() - close.size() - element.size();
    while (doc.size() < room) doc.append(element).append(",");
    doc.append(element).append(close);
    return Gzip(doc);
}

TEST_F(HostileFilesTest, ABackupOfMillionsOfElementsIsRefusedAtItsBound) {
    constexpr std::string_view kHead = R"({"format":"tenvar-backup","version":1,"articles":[)";
    const Upload uploads[] = {
        {"empty articles, four at once", "/tenvar/import/json", "application/json", BackupOf(kHead, "{}", "]}"), 4,
         "articles[10000]: at most 10000 articles can be restored at once"},
        {"empty links", "/tenvar/import/json", "application/json",
         BackupOf(std::string(kHead) + R"({"Links":[)", "{}", "]}]}"), 1,
         "articles[0].Links[10000]: at most 10000 links can be restored at once"},
    };
    for (const Upload& u : uploads) Attack(u);
}

}  // namespace hostile_files_e2e_test
}  // namespace tenvar::testing
