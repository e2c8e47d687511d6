// Answers that grow with the data are written as they are made: byte for byte
// the answer a whole body would have given, with bounded server memory, also
// when the client stops reading.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "auth/jwt.hpp"
#include "codec/json_writer.hpp"
#include "models/articles.hpp"
#include "models/books.hpp"
#include "support/fake_scholar.hpp"
#include "support/http_client.hpp"
#include "support/pg.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace stream_e2e_test {

// Both counts must equal the upper bounds of the generate_series calls in the seed text, which
// spells them out itself.
constexpr int kArticles = 100'000;
constexpr int kBooks = 100'000;
// What the server may grow by while answering, far below the tens of MiB of
// each answer (a whole body, its rows and its records would take several times that).
constexpr long kMaxGrowthKiB = 32 * 1024;

// Texts that exercise the escaping: <, >, & and a quote, and a non-ASCII letter.
constexpr const char* kSeed = R"sql(
    INSERT INTO users (username, password, role) VALUES ('bulk', 'no hash', 'user');
    INSERT INTO articles (username, name, authors, "use", description)
        SELECT 'bulk', 'title ' || g, 'author <' || g || '> & co', 'use "quoted"',
               repeat('description é ', 12) || g
        FROM generate_series(1, 100000) g;
    INSERT INTO article_links (article_id, is_main, link)
        SELECT id, id % 2 = 0, 'https://example.org/' || id FROM articles WHERE id <= 3;
    INSERT INTO article_quotes (article_id, group_num, priority, fact)
        SELECT id, 1, 2, 'fact <' || id || '>' FROM articles WHERE id <= 2;
    INSERT INTO article_flashcards (article_id, answer, question, tries, wrong)
        SELECT id, 'answer', 'question?', 3, 1 FROM articles WHERE id = 1;
    INSERT INTO books (author, title, publisher)
        SELECT CASE WHEN g % 7 = 0 THEN NULL ELSE 'author ' || g END, 'book <' || g || '>',
               repeat('publisher & sons ', 10)
        FROM generate_series(1, 100000) g;
)sql";

// Finds the line that starts with the field name and a colon, and reads the number after it. For
// "VmHWM:     5120 kB" stol skips the blanks, stops at " kB" and gives 5120. The result is -1 if
// the process is gone or has no such field.
long StatusKiB(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(std::string(field) + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// The un-streamed form of each record, by id, built from the rows here.
using Expected = std::map<uint64_t, std::string>;

// Reads the rows directly, fills the model structs and encodes each with codec::ToJson, keyed by
// id. With with_items set, records carry their links, quotes and flashcards, as the article list
// answers them; without it those three stay unset, as in the search answer.
Expected ExpectedArticles(storage::DB& db, bool with_items) {
    Result<storage::Rows> rows = db.Exec(R"(SELECT * FROM "articles" WHERE "username" = 'bulk')");
    EXPECT_TRUE(rows);
    std::map<uint64_t, models::Articles> articles;
    // A failed query is recorded by the EXPECT above but does not return, so the loop tests rows
    // again. The outcome is then an empty map.
    for (int r = 0; rows && r < rows->Count(); ++r) {
        models::Articles a;
        a.ID = rows->U64(r, rows->Column("id"));
        a.Username = rows->Text(r, rows->Column("username"));
        a.ParentUsername = rows->OptText(r, rows->Column("parent_username"));
        a.Name = rows->Text(r, rows->Column("name"));
        a.Authors = rows->Text(r, rows->Column("authors"));
        a.Use = rows->Text(r, rows->Column("use"));
        a.Description = rows->Text(r, rows->Column("description"));
        a.CreatedAt = rows->TimeAt(r, rows->Column("created_at"));
        a.UpdatedAt = rows->TimeAt(r, rows->Column("updated_at"));
        a.DeletedAt = rows->OptTime(r, rows->Column("deleted_at"));
        // An article without items must hold an empty list and not an unset one, as the two need
        // not encode alike. The push_back calls below also rely on the lists being there.
        if (with_items) {
            a.Links.emplace();
            a.Quotes.emplace();
            a.Flashcards.emplace();
        }
        articles.emplace(a.ID, std::move(a));
    }
    if (with_items) {
        // The order of items inside a record is part of the compared bytes, so the three item
        // queries sort by id.
        Result<storage::Rows> links = db.Exec(R"(SELECT * FROM "article_links" ORDER BY "id")");
        for (int r = 0; links && r < links->Count(); ++r) {
            models::ArticleLinks l;
            l.ID = links->U64(r, links->Column("id"));
            l.ArticleID = links->U64(r, links->Column("article_id"));
            l.IsMain = links->Bool(r, links->Column("is_main"));
            l.Link = links->Text(r, links->Column("link"));
            l.CreatedAt = links->TimeAt(r, links->Column("created_at"));
            l.UpdatedAt = links->TimeAt(r, links->Column("updated_at"));
            // Indexing would add a blank article for an unknown id, with its lists unset. This
            // relies on items belonging only to articles already read, which the seed ensures by
            // giving all its articles to 'bulk'.
            articles[l.ArticleID].Links->push_back(l);
        }
        Result<storage::Rows> quotes = db.Exec(R"(SELECT * FROM "article_quotes" ORDER BY "id")");
        for (int r = 0; quotes && r < quotes->Count(); ++r) {
            models::ArticleQuotes q;
            q.ID = quotes->U64(r, quotes->Column("id"));
            q.ArticleID = quotes->U64(r, quotes->Column("article_id"));
            q.GroupNum = quotes->I64(r, quotes->Column("group_num"));
            q.Priority = quotes->I64(r, quotes->Column("priority"));
            q.Fact = quotes->Text(r, quotes->Column("fact"));
            q.CreatedAt = quotes->TimeAt(r, quotes->Column("created_at"));
            q.UpdatedAt = quotes->TimeAt(r, quotes->Column("updated_at"));
            articles[q.ArticleID].Quotes->push_back(q);
        }
        Result<storage::Rows> cards = db.Exec(R"(SELECT * FROM "article_flashcards" ORDER BY "id")");
        for (int r = 0; cards && r < cards->Count(); ++r) {
            models::ArticleFlashcards f;
            f.ID = cards->U64(r, cards->Column("id"));
            f.ArticleID = cards->U64(r, cards->Column("article_id"));
            f.Answer = cards->Text(r, cards->Column("answer"));
            f.Question = cards->Text(r, cards->Column("question"));
            f.Tries = cards->I64(r, cards->Column("tries"));
            f.Wrong = cards->I64(r, cards->Column("wrong"));
            f.CreatedAt = cards->TimeAt(r, cards->Column("created_at"));
            f.UpdatedAt = cards->TimeAt(r, cards->Column("updated_at"));
            articles[f.ArticleID].Flashcards->push_back(f);
        }
    }
    // Encoding comes last, after the items have been attached.
    Expected out;
    for (const auto& [id, a] : articles) out.emplace(id, codec::ToJson(a));
    return out;
}

// Columns that may be null are read with OptText, so a missing author stays apart from an empty
// one. The seed gives every seventh book, such as the one made from g = 7, a null author.
Expected ExpectedBooks(storage::DB& db) {
    Result<storage::Rows> rows = db.Exec("SELECT * FROM books");
    EXPECT_TRUE(rows);
    Expected out;
    for (int r = 0; rows && r < rows->Count(); ++r) {
        models::Books b;
        b.ID = rows->U64(r, rows->Column("id"));
        b.Author = rows->OptText(r, rows->Column("author"));
        b.Title = rows->OptText(r, rows->Column("title"));
        b.Publisher = rows->OptText(r, rows->Column("publisher"));
        out.emplace(b.ID, codec::ToJson(b));
    }
    return out;
}

// `body` is prefix, a JSON array holding exactly the expected records byte
// for byte (in whatever order the database gave them), then suffix.
::testing::AssertionResult IsListOf(std::string_view body,
                                    std::string_view prefix,
                                    const Expected& expected,
                                    std::string_view suffix) {
    // Both ends are checked before the slice below, whose lengths count on them being there.
    if (!body.starts_with(std::string(prefix) + "[")) return ::testing::AssertionFailure() << "prefix";
    if (!body.ends_with("]" + std::string(suffix))) return ::testing::AssertionFailure() << "suffix";
    // The 2 is for the brackets. In the search answer prefix and suffix are 12 characters each, so
    // a body of N characters yields a list that starts at 13 and is N - 26 long.
    std::string_view list = body.substr(prefix.size() + 1, body.size() - prefix.size() - suffix.size() - 2);
    std::set<uint64_t> seen;
    constexpr std::string_view kIdStart = R"({"id":)";
    while (!list.empty()) {
        if (!list.starts_with(kIdStart)) return ::testing::AssertionFailure() << "record at " << list.substr(0, 80);
        // Twenty characters hold the longest 64-bit number, and stoull stops at the first
        // character that is no digit. A record starting {"id":42,"username" gives 42.
        uint64_t id = std::stoull(std::string(list.substr(kIdStart.size(), 20)));
        auto found = expected.find(id);
        if (found == expected.end()) return ::testing::AssertionFailure() << "unexpected id " << id;
        // The expected text also tells how long the record is, so the list is walked without
        // parsing JSON.
        if (!list.starts_with(found->second)) {
            return ::testing::AssertionFailure() << "record " << id << ":\n"
                                                 << list.substr(0, found->second.size()) << "\nexpected:\n"
                                                 << found->second;
        }
        // Only ids found in expected enter the set, and none twice. Equal sizes at the end
        // therefore mean that no record is missing.
        if (!seen.insert(id).second) return ::testing::AssertionFailure() << "twice: " << id;
        list.remove_prefix(found->second.size());
        if (!list.empty()) {
            if (list.front() != ',') return ::testing::AssertionFailure() << "separator after " << id;
            list.remove_prefix(1);
        }
    }
    if (seen.size() != expected.size()) {
        return ::testing::AssertionFailure() << seen.size() << " records of " << expected.size();
    }
    return ::testing::AssertionSuccess();
}

// A connection whose client reads a few bytes of the answer and then stops.
class StalledClient {
  public:
    // Connects, sends the request and reads once. After that the socket stays open and unread, so
    // the buffers between the two sides fill up and the server can send no more. Any step that
    // fails leaves connected_ false.
    StalledClient(uint16_t port, std::string_view request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The small receive buffer is set before connect, because the window offered to the server
        // depends on it. With a large one the kernel would take in much of the answer and the
        // stall would come later.
        int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        char head[1024];
        connected_ = connected_ && ::recv(fd_, head, sizeof head, 0) > 0;
        if (connected_) first_bytes_.assign(head, 12);
    }
    ~StalledClient() { Close(); }
    // Resetting fd_ makes a second call do nothing. The destructor calls this again after an
    // explicit Close, and by then the same number could belong to another open file.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // True once a first part of the answer has arrived, not merely on connecting. It stays true
    // after Close.
    bool Started() const { return connected_; }
    const std::string& FirstBytes() const { return first_bytes_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string first_bytes_;
};

class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scholar_.SetAnswer(200, "<html><body>no results</body></html>");
        // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
        // running server and a filled auth_.
        ASSERT_TRUE(server_.Up()) << server_.child->Stdout() << server_.child->Stderr();
        Result<std::string> token = auth::GenerateJWT("bulk", "user", ServerProcess::kKey);
        ASSERT_TRUE(token);
        auth_ = {{"Authorization", "Bearer " + *token}};
    }

    // Each call opens its own client, so a request does not depend on the state of an earlier
    // connection.
    HttpResponse Get(std::string_view target, std::string_view method = "GET") {
        HttpClient client(server_.port);
        // A HEAD answer comes only once the whole body has been made and
        // dropped, which takes a while under the sanitizers.
        client.SetReadTimeout(std::chrono::seconds(290));
        return client.Request(method, target, "", auth_);
    }

    // Writes the request out by hand for StalledClient, which works on a bare socket. It reads the
    // first entry of auth_, so SetUp must have run. The empty line at the end completes the
    // request.
    std::string RawGet(std::string_view target) {
        return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" + auth_[0].first + ": " + auth_[0].second +
               "\r\n\r\n";
    }

    // VmHWM is the peak resident size, which does not drop when memory is released. The difference
    // between two readings thus shows a short spike in between as well.
    long HighWaterKiB() { return StatusKiB(server_.child->Pid(), "VmHWM"); }

    // Must be declared before server_, whose environment takes its base URL during construction.
    FakeScholar scholar_;
    // A small allocator quarantine, so memory the server frees is not
    // counted as held (the test build runs under the address sanitizer).
    ServerProcess server_{ServerProcess::Env{{"SCHOLAR_BASE_URL", scholar_.BaseUrl()},
                                             {"ASAN_OPTIONS", "quarantine_size_mb=1"},
                                             {"SHUTDOWN_DELAY", "0"},
                                             {"SHUTDOWN_TIMEOUT", "1"}}};
    HeaderList auth_;
};

TEST_F(StreamTest, LargeAnswersStreamTheSameBytesWithBoundedMemory) {
    // The expected body below has id 1, so this must be the first book in the database.
    Sql(server_.db, "INSERT INTO books (title) VALUES ('small <one>')");
    HttpResponse small = Get("/tenvar/books");
    ASSERT_EQ(small.status, 200);
    EXPECT_EQ(small.body, R"([{"id":1,"author":null,"title":"small \u003cone\u003e","publisher":null}])");
    EXPECT_EQ(small.Header("Content-Length"), std::to_string(small.body.size()));
    EXPECT_EQ(small.Header("Transfer-Encoding"), "");

    // The small book is removed so that the count equals kBooks. Later ids need not start at 1,
    // since the expected records are read back from the rows.
    Sql(server_.db, "DELETE FROM books");
    Sql(server_.db, kSeed);
    storage::Handle db = storage::NewConnection(server_.db);
    // These maps are large, but they live in the test process and do not count towards the
    // server's memory. The cases below hold references to them, so they must stay alive until the
    // loop ends.
    const Expected listed = ExpectedArticles(*db, true);
    const Expected found = ExpectedArticles(*db, false);
    const Expected books = ExpectedBooks(*db);
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(kArticles));
    ASSERT_EQ(books.size(), static_cast<std::size_t>(kBooks));

    struct Case {
        const char* target;
        const Expected& records;
        std::string_view prefix;
        std::string_view suffix;
        bool head;  // also ask HEAD (each runs the whole handler, so once is enough)
    };
    const Case cases[] = {
        {"/tenvar/articles", listed, "", "", false},
        {"/tenvar/articles/search?query=title", found, R"({"database":)", R"(,"web":null})", false},
        {"/tenvar/books", books, "", "", true},
    };
    // Taken after the small answer and the seeding, so the cost of start-up and of a first request
    // is already included.
    const long before = HighWaterKiB();
    for (const Case& c : cases) {
        HttpResponse r = Get(c.target);
        ASSERT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked") << c.target;
        EXPECT_EQ(r.Header("Content-Length"), "") << c.target;
        EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.target;
        // The floor is 20 * 1,048,576 = 20,971,520 bytes. For books the publisher text alone is 17
        // characters times 10 times 100,000, or 17 million, before ids, names and keys are added.
        EXPECT_GT(r.body.size(), std::size_t{20} << 20) << c.target;
        EXPECT_TRUE(IsListOf(r.body, c.prefix, c.records, c.suffix)) << c.target;

        if (!c.head) continue;
        // HEAD runs the same handler, counts the body it drops and keeps
        // GET's length.
        HttpResponse head = Get(c.target, "HEAD");
        EXPECT_EQ(head.status, 200) << c.target;
        // The GET was chunked and stated no length, so the only figure to compare with is the size
        // of the body it delivered.
        EXPECT_EQ(head.Header("Content-Length"), std::to_string(r.body.size())) << c.target;
        EXPECT_EQ(head.Header("Transfer-Encoding"), "") << c.target;
    }
    const long after = HighWaterKiB();
    std::printf("server VmHWM: %ld KiB before the large answers, %ld KiB after\n", before, after);
    // The peak covers the three GET answers and the HEAD together, so no single one of them may
    // pass the limit.
    EXPECT_LT(after - before, kMaxGrowthKiB);
}

TEST_F(StreamTest, AClientThatStopsReadingHoldsNoMoreMemoryAndDoesNotHoldTheStop) {
    Sql(server_.db, kSeed);
    // Book 1 comes from the seed, which has to run first.
    ASSERT_EQ(Get("/tenvar/books/1").status, 200);  // warms the connection pool
    const long before = HighWaterKiB();

    StalledClient stalled(server_.port, RawGet("/tenvar/articles/username/bulk"));
    ASSERT_TRUE(stalled.Started());
    // Twelve characters, just enough for the protocol and the status.
    EXPECT_EQ(stalled.FirstBytes(), "HTTP/1.1 200");
    // Others are served meanwhile, a large answer among them.
    HttpResponse books = Get("/tenvar/books");
    EXPECT_EQ(books.status, 200);
    EXPECT_EQ(books.Header("Transfer-Encoding"), "chunked");
    EXPECT_GT(books.body.size(), std::size_t{20} << 20);
    // Read while the stalled connection is still open, so whatever the server holds for it is
    // counted along with the large answer just served.
    EXPECT_LT(HighWaterKiB() - before, kMaxGrowthKiB);

    // Closing in the middle of an answer makes the server's next write fail. The request that
    // follows shows that it keeps serving.
    stalled.Close();
    EXPECT_EQ(Get("/tenvar/books/1").status, 200);

    // A stop cuts a stalled answer at its deadline and exits cleanly.
    StalledClient another(server_.port, RawGet("/tenvar/articles/search?query=title"));
    // The answer must be under way before the signal is sent, or the stop would find nothing to
    // cut.
    ASSERT_TRUE(another.Started());
    server_.child->Signal(SIGTERM);
    // The fixture sets SHUTDOWN_DELAY to 0 and a short SHUTDOWN_TIMEOUT, so 60 seconds is only an
    // outer bound. The client is still open and unread at this point, so the exit cannot depend on
    // it finishing.
    EXPECT_EQ(server_.child->Wait(std::chrono::seconds(60)), 0) << server_.child->Stderr();
}

}  // namespace stream_e2e_test
}  // namespace tenvar::testing
