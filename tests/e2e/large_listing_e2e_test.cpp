// A listing of an article with a very large deck is read and written in
// batches: the same bytes as a listing read whole, with server memory that
// does not grow with the deck, and other users served while it is written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/jwt.hpp"
#include "codec/json_writer.hpp"
#include "models/articles.hpp"
#include "support/http_client.hpp"
#include "support/pg.hpp"
#include "support/process_memory.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"

namespace tenvar::testing {
namespace large_listing_e2e_test {

// Cards of the deck listed at once: a deck read whole took far more than the
// bound below. The forms of the listing are compared on a smaller deck, still
// past what one round of a listing holds.
constexpr int kCards = 200'000;
constexpr int kFormCards = 20'000;
// Listings of the deck at once.
constexpr int kListings = 3;
// What the server may grow by while it writes the listings. One listing holds
// at most one round of items (2,048 rows of each table) or one fetch of a
// large list (512 rows), about 1 MiB of answer in the handler and 1 MiB of
// spool in memory: a few MiB each, with the allocator's slack. Read whole, as
// before, each listing held the deck three times over (its rows, its records
// and its text: over 100 MiB here), which this bound would catch at once.
constexpr long kMaxGrowthKiB = GrowthBoundKiB(48 * 1024);
// The other user's small listings asked while the deck's are written.
constexpr int kSmallListings = 10;

// One article of `cards` cards and one small article for `deck`, one small
// article for `other`. Some cards of the deck change after they were written,
// as reviews change them: the table then keeps them after the others, and a
// listing gives each list in the order the table keeps its rows, not in the
// order of their ids. The deck stays below a quarter of PostgreSQL's shared
// buffers, so concurrent scans of it start at its start.
std::string Seed(int cards) {
    return R"sql(
    INSERT INTO users (username, password, role) VALUES ('deck', 'no hash', 'user'), ('other', 'no hash', 'user');
    INSERT INTO articles (username, name, authors, "use", description) VALUES
        ('deck', 'big <deck>', 'au & co', 'use "it"', 'many cards é'),
        ('deck', 'small', 'au', 'use', 'few items'),
        ('other', 'mine', 'o', 'u', 'd');
    INSERT INTO article_links (article_id, is_main, link)
        SELECT a.id, g = 1, 'https://example.org/' || a.id || '/' || g FROM articles a, generate_series(1, 3) g;
    INSERT INTO article_quotes (article_id, group_num, priority, fact)
        SELECT a.id, g, 3 - g, 'fact <' || g || '>' FROM articles a, generate_series(1, 2) g;
    INSERT INTO article_flashcards (article_id, answer, question, tries, wrong)
        SELECT a.id, 'a' || g, 'q' || g || '?', 0, 0 FROM articles a, generate_series(1, 3) g;
    INSERT INTO article_flashcards (article_id, answer, question, tries, wrong)
        SELECT (SELECT id FROM articles WHERE name = 'big <deck>'), 'answer ' || g, 'question é ' || g, g % 5, g % 3
        FROM generate_series(1, )sql" +
           std::to_string(cards) + R"sql() g;
    UPDATE article_flashcards SET tries = tries + 1
        WHERE id % 997 = 0 AND article_id = (SELECT id FROM articles WHERE name = 'big <deck>');
)sql";
}

// The answer a listing of `username` gave when it was read whole: its
// articles, each with every item, each list in the order the table keeps it.
std::string ExpectedListing(storage::DB& db, std::string_view username, std::string_view order) {
    Result<storage::Rows> rows =
        db.Exec("SELECT * FROM articles WHERE username = ? ORDER BY " + std::string(order), {username});
    EXPECT_TRUE(rows);
    codec::JsonWriter w;
    w.BeginArray();
    for (int r = 0; rows && r < rows->Count(); ++r) {
        models::Articles a;
        auto col = [&](const char* name) { return rows->Column(name); };
        a.ID = rows->U64(r, col("id"));
        a.Username = rows->Text(r, col("username"));
        a.ParentUsername = rows->OptText(r, col("parent_username"));
        a.Name = rows->Text(r, col("name"));
        a.Authors = rows->Text(r, col("authors"));
        a.Use = rows->Text(r, col("use"));
        a.Description = rows->Text(r, col("description"));
        a.CreatedAt = rows->TimeAt(r, col("created_at"));
        a.UpdatedAt = rows->TimeAt(r, col("updated_at"));
        a.DeletedAt = rows->OptTime(r, col("deleted_at"));
        a.Links.emplace();
        a.Quotes.emplace();
        a.Flashcards.emplace();
        const std::vector<storage::Arg> id{a.ID};
        Result<storage::Rows> links = db.Exec("SELECT * FROM article_links WHERE article_id = ? ORDER BY ctid", id);
        for (int i = 0; links && i < links->Count(); ++i) {
            models::ArticleLinks l;
            l.ID = links->U64(i, links->Column("id"));
            l.ArticleID = links->U64(i, links->Column("article_id"));
            l.IsMain = links->Bool(i, links->Column("is_main"));
            l.Link = links->Text(i, links->Column("link"));
            l.CreatedAt = links->TimeAt(i, links->Column("created_at"));
            l.UpdatedAt = links->TimeAt(i, links->Column("updated_at"));
            l.DeletedAt = links->OptTime(i, links->Column("deleted_at"));
            a.Links->push_back(l);
        }
        Result<storage::Rows> quotes = db.Exec("SELECT * FROM article_quotes WHERE article_id = ? ORDER BY ctid", id);
        for (int i = 0; quotes && i < quotes->Count(); ++i) {
            models::ArticleQuotes q;
            q.ID = quotes->U64(i, quotes->Column("id"));
            q.ArticleID = quotes->U64(i, quotes->Column("article_id"));
            q.GroupNum = quotes->I64(i, quotes->Column("group_num"));
            q.Priority = quotes->I64(i, quotes->Column("priority"));
            q.Fact = quotes->Text(i, quotes->Column("fact"));
            q.CreatedAt = quotes->TimeAt(i, quotes->Column("created_at"));
            q.UpdatedAt = quotes->TimeAt(i, quotes->Column("updated_at"));
            q.DeletedAt = quotes->OptTime(i, quotes->Column("deleted_at"));
            a.Quotes->push_back(q);
        }
        Result<storage::Rows> cards =
            db.Exec("SELECT * FROM article_flashcards WHERE article_id = ? ORDER BY ctid", id);
        for (int i = 0; cards && i < cards->Count(); ++i) {
            models::ArticleFlashcards f;
            f.ID = cards->U64(i, cards->Column("id"));
            f.ArticleID = cards->U64(i, cards->Column("article_id"));
            f.Answer = cards->Text(i, cards->Column("answer"));
            f.Question = cards->Text(i, cards->Column("question"));
            f.Tries = cards->I64(i, cards->Column("tries"));
            f.Wrong = cards->I64(i, cards->Column("wrong"));
            f.CreatedAt = cards->TimeAt(i, cards->Column("created_at"));
            f.UpdatedAt = cards->TimeAt(i, cards->Column("updated_at"));
            f.DeletedAt = cards->OptTime(i, cards->Column("deleted_at"));
            a.Flashcards->push_back(f);
        }
        w.Record(a);
    }
    w.EndArray();
    return w.Take();
}

// Where two texts first differ, for a failure message that does not print 40 MB.
std::string FirstDifference(const std::string& got, const std::string& expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    const std::size_t from = at < 80 ? 0 : at - 80;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at " + std::to_string(at) + ":\n" + got.substr(from, 200) + "\nexpected:\n" +
           expected.substr(from, 200);
}

class LargeListingTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.Up()) << server_.child->Stdout() << server_.child->Stderr(); }

    void Seeded(int cards) {
        Sql(server_.db, Seed(cards));
        db_ = storage::NewConnection(server_.db);
        deck_ = ExpectedListing(*db_, "deck", "ctid");
        other_ = ExpectedListing(*db_, "other", "ctid");
    }

    HeaderList Auth(std::string_view username) {
        Result<std::string> token = auth::GenerateJWT(std::string(username), "user", ServerProcess::kKey);
        EXPECT_TRUE(token);
        return {{"Authorization", "Bearer " + token.value_or("")}};
    }

    HttpResponse Get(std::string_view target, std::string_view username, std::string_view method = "GET") {
        HttpClient client(server_.port);
        // The deck's answer takes a while under the sanitizers.
        client.SetReadTimeout(std::chrono::seconds(290));
        return client.Request(method, target, "", Auth(username));
    }

    std::string RawGet(std::string_view target, std::string_view username, std::string_view version = "1.1") {
        return "GET " + std::string(target) + " HTTP/" + std::string(version) +
               "\r\nHost: test\r\nConnection: close\r\nAuthorization: " + Auth(username)[0].second + "\r\n\r\n";
    }

    // A small allocator quarantine, so memory the server frees is not
    // counted as held (the test build runs under the address sanitizer).
    ServerProcess server_{ServerProcess::Env{
        {"ASAN_OPTIONS", "quarantine_size_mb=1"}, {"SHUTDOWN_DELAY", "0"}, {"SHUTDOWN_TIMEOUT", "1"}}};
    storage::Handle db_;
    std::string deck_;
    std::string other_;
};

// Every form of the listing gives the bytes the listing read whole gave:
// small (whole, with Content-Length) and large (chunked), paged, HEAD with
// the length, HTTP/1.0 whole with the length.
TEST_F(LargeListingTest, EveryFormOfTheListingIsTheAnswerReadWhole) {
    Seeded(kFormCards);
    ASSERT_GT(deck_.size(), std::size_t{2} << 20);
    HttpResponse small = Get("/tenvar/articles", "other");
    ASSERT_EQ(small.status, 200);
    EXPECT_EQ(small.body, other_);
    EXPECT_EQ(small.Header("Content-Length"), std::to_string(other_.size()));
    EXPECT_EQ(small.Header("Transfer-Encoding"), "");
    EXPECT_EQ(Get("/tenvar/articles/username/other?limit=5", "deck").body, other_);

    struct Case {
        const char* target;
        const char* method;
    };
    const Case cases[] = {
        {"/tenvar/articles", "GET"},
        {"/tenvar/articles/username/deck", "GET"},
        {"/tenvar/articles?limit=1000", "GET"},
        {"/tenvar/articles", "HEAD"},
    };
    const std::string by_id = ExpectedListing(*db_, "deck", "id");
    for (const Case& c : cases) {
        HttpResponse r = Get(c.target, "deck", c.method);
        ASSERT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.Header("Link"), "") << c.target;
        if (std::string_view(c.method) == "HEAD") {
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(deck_.size()));
            EXPECT_EQ(r.Header("Transfer-Encoding"), "");
            continue;
        }
        EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked") << c.target;
        const std::string& expected =
            std::string_view(c.target).find("limit") == std::string_view::npos ? deck_ : by_id;
        EXPECT_TRUE(r.body == expected) << c.target << ": " << FirstDifference(r.body, expected);
    }

    // A page of one article: the deck alone, with the Link to the next.
    HttpResponse first = Get("/tenvar/articles?limit=1", "deck");
    ASSERT_EQ(first.status, 200);
    EXPECT_NE(first.Header("Link"), "");
    EXPECT_EQ(first.body.front(), '[');
    EXPECT_TRUE(by_id.starts_with(first.body.substr(0, first.body.size() - 1) + ","))
        << FirstDifference(first.body, by_id);

    RawConnection old(server_.port);
    ASSERT_TRUE(old.Send(RawGet("/tenvar/articles", "deck", "1.0")));
    std::optional<std::string> bytes = old.ReadUntilClose(std::chrono::seconds(290));
    ASSERT_TRUE(bytes);
    std::optional<WireAnswer> answer = ParseWireAnswer(*bytes);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->complete);
    EXPECT_EQ(answer->response.Header("Content-Length"), std::to_string(deck_.size()));
    EXPECT_EQ(answer->response.Header("Transfer-Encoding"), "");
    EXPECT_TRUE(answer->response.body == deck_) << FirstDifference(answer->response.body, deck_);
}

// Several listings of the deck at once, their clients reading slowly: the
// server grows by no more than kMaxGrowthKiB, another user's small listings
// are answered while the deck's are being written, and every deck listing
// comes whole and byte for byte as read whole.
TEST_F(LargeListingTest, ConcurrentListingsOfAHugeDeckStayBoundedWhileOthersAreServed) {
    Seeded(kCards);
    ASSERT_GT(deck_.size(), std::size_t{20} << 20);
    ASSERT_EQ(Get("/tenvar/articles", "other").status, 200);  // warms the connection pool
    const long before = StatusKiB(server_.child->Pid(), "VmHWM");

    std::vector<std::unique_ptr<RawConnection>> big;
    std::vector<std::string> received(kListings);
    for (int i = 0; i < kListings; ++i) {
        big.push_back(std::make_unique<RawConnection>(server_.port, 64 << 10));
        ASSERT_TRUE(big.back()->Send(RawGet("/tenvar/articles", "deck")));
    }
    // Each deck listing has started (its head comes once its first MiB is
    // written); its client then takes nothing more for now.
    for (int i = 0; i < kListings; ++i) {
        received[i] = big[i]->ReadSome(64 << 10, std::chrono::seconds(290));
        ASSERT_TRUE(received[i].starts_with("HTTP/1.1 200")) << received[i].substr(0, 200);
    }
    for (int i = 0; i < kSmallListings; ++i) {
        HttpResponse small = Get("/tenvar/articles", "other");
        ASSERT_EQ(small.status, 200) << i;
        EXPECT_EQ(small.body, other_) << i;
    }
    // None of the deck's listings is complete yet: the small ones did not
    // wait for them.
    for (int i = 0; i < kListings; ++i) {
        std::optional<WireAnswer> partial = ParseWireAnswer(received[i]);
        ASSERT_TRUE(partial) << i;
        EXPECT_FALSE(partial->complete) << i;
    }

    // Now every client reads on, each at its own pace.
    std::vector<std::optional<std::string>> rest(kListings);
    std::vector<std::thread> readers;
    for (int i = 0; i < kListings; ++i) {
        readers.emplace_back([&, i] { rest[i] = big[i]->ReadUntilClose(std::chrono::seconds(290)); });
    }
    for (std::thread& reader : readers) reader.join();
    for (int i = 0; i < kListings; ++i) {
        ASSERT_TRUE(rest[i]) << i;
        received[i] += *rest[i];
        std::optional<WireAnswer> answer = ParseWireAnswer(received[i]);
        ASSERT_TRUE(answer) << i;
        EXPECT_TRUE(answer->complete) << i;
        EXPECT_EQ(answer->response.status, 200) << i;
        EXPECT_EQ(answer->response.Header("Transfer-Encoding"), "chunked") << i;
        EXPECT_TRUE(answer->response.body == deck_) << i << ": " << FirstDifference(answer->response.body, deck_);
    }
    const long after = StatusKiB(server_.child->Pid(), "VmHWM");
    std::printf("server VmHWM: %ld KiB before %d listings of %d cards, %ld KiB after\n", before, kListings, kCards,
                after);
    EXPECT_LT(after - before, kMaxGrowthKiB);
}

}  // namespace large_listing_e2e_test
}  // namespace tenvar::testing
