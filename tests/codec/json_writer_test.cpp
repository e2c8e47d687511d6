/*
 * Pins the exact text that the JSON writer and the time functions produce. Model values built in
 * memory go through ToJson, and a JsonWriter is also driven by hand for answers that have no
 * model. Expected strings are compared byte for byte, so a change in field order, spacing or
 * escaping fails here. The time tests at the end cover the parser that the At helper relies on.
 */
#include "codec/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "models/articles.hpp"
#include "models/books.hpp"
#include "models/users.hpp"
#include "support/time.hpp"

namespace tenvar::codec {
namespace json_writer_test {

using models::ArticleFlashcards;
using models::ArticleLinks;
using models::ArticleQuotes;
using models::Articles;
using models::Books;
using models::Users;

// The parse result is dereferenced unchecked, so pass only well-formed RFC 3339 text.
Time At(std::string_view rfc3339) { return *ParseRfc3339(rfc3339); }

TEST(JsonWriterTest, RecordsInDeclarationOrderWithTheirJsonNames) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    Books book{7, std::nullopt, "Dune", "Chilton"};
    Articles bare;
    bare.ID = 3;
    bare.Username = "ann";
    bare.Name = "N";
    Articles listed = bare;
    // emplace() gives each optional an empty vector. That alone separates this article from bare:
    // an empty list is written as [], an absent one as null.
    listed.Links.emplace();
    listed.Quotes.emplace();
    listed.Flashcards.emplace();
    ArticleQuotes quote;
    quote.ID = 1;
    quote.ArticleID = 3;
    quote.GroupNum = -2;
    quote.Priority = 9;
    quote.Fact = "f";
    // The three times check that the given offset is kept rather than converted to UTC, that a
    // fraction loses its trailing zeros, and that a single nanosecond keeps its leading ones.
    quote.CreatedAt = At("2024-06-03T12:30:00.12Z");
    quote.UpdatedAt = At("2024-06-03T14:30:00+02:00");
    quote.DeletedAt = At("2024-06-03T12:30:00.000000001-05:30");
    Users user;
    user.Username = "u";
    // These bytes encode to YWI/, whose last character belongs to the standard base64 alphabet;
    // the URL-safe one would give YWI_.
    user.Password = models::Bytes{"ab?", true};
    user.Role = "user";
    const Case cases[] = {
        {"book with a NULL author", ToJson(book), R"({"id":7,"author":null,"title":"Dune","publisher":"Chilton"})"},
        {"zero book", ToJson(Books{}), R"({"id":0,"author":null,"title":null,"publisher":null})"},
        {"article without loaded items", ToJson(bare),
         R"({"id":3,"username":"ann","parentusername":null,"name":"N","authors":"","use":"","description":"",)"
         R"("createdat":"0001-01-01T00:00:00Z","updatedat":"0001-01-01T00:00:00Z","deletedat":null,)"
         R"("Links":null,"Quotes":null,"Flashcards":null})"},
        {"article with empty item lists", ToJson(listed),
         R"({"id":3,"username":"ann","parentusername":null,"name":"N","authors":"","use":"","description":"",)"
         R"("createdat":"0001-01-01T00:00:00Z","updatedat":"0001-01-01T00:00:00Z","deletedat":null,)"
         R"("Links":[],"Quotes":[],"Flashcards":[]})"},
        {"quote: grp_num, fractions and offsets", ToJson(quote),
         R"({"id":1,"article_id":3,"grp_num":-2,"priority":9,"fact":"f","createdat":"2024-06-03T12:30:00.12Z",)"
         R"("updatedat":"2024-06-03T14:30:00+02:00","deletedat":"2024-06-03T12:30:00.000000001-05:30"})"},
        {"user: base64 bytes, never-loaded lists", ToJson(user),
         R"({"username":"u","password":"YWI/","role":"user","createdat":"0001-01-01T00:00:00Z",)"
         R"("updatedat":"0001-01-01T00:00:00Z","deletedat":null,"Articles":null,"ForkedArticles":null})"},
        {"empty list", ToJson(std::vector<Books>{}), "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.json, c.expected) << c.name;
}

TEST(JsonWriterTest, NestedItemsAreWrittenInsideTheirArticle) {
    Articles a;
    ArticleLinks link;
    link.ID = 4;
    // The article's own ID is never set, so the 1 in the output can only come from the link
    // itself.
    link.ArticleID = 1;
    link.IsMain = true;
    link.Link = "x";
    ArticleFlashcards card;
    card.ID = 5;
    card.Tries = 2;
    a.Links = std::vector<ArticleLinks>{link};
    a.Quotes.emplace();
    a.Flashcards = std::vector<ArticleFlashcards>{card};
    std::string json = ToJson(a);
    EXPECT_NE(json.find(R"("Links":[{"id":4,"article_id":1,"is_main":true,"link":"x",)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("Quotes":[],"Flashcards":[{"id":5,"article_id":0,"answer":"","question":"","tries":2,)"),
              std::string::npos)
        << json;
}

TEST(JsonWriterTest, StringEscaping) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"line\nfeed\ttab\rcr\\", R"("line\nfeed\ttab\rcr\\")"},
        {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
        {"\xE2\x80\xA8 and \xE2\x80\xA9", R"("\u2028 and \u2029")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"bad \xFF byte \xC3", R"("bad \ufffd byte \ufffd")"},
        {"overlong \xC0\xAF", R"("overlong \ufffd\ufffd")"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendJsonString(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonWriterTest, MapLikeAnswers) {
    EXPECT_EQ(ErrorBody("Article not found"), R"({"error":"Article not found"})");
    EXPECT_EQ(MessageBody("User registered"), R"({"message":"User registered"})");
    // Each Key is followed by its value, and the commas come from the writer. An empty vector
    // gives [], an empty optional null.
    JsonWriter w;
    w.BeginObject();
    w.Key("database");
    w.Records(std::vector<Books>{});
    w.Key("web");
    w.Records(std::optional<std::vector<Books>>{});
    w.EndObject();
    EXPECT_EQ(w.str(), R"({"database":[],"web":null})");
}

TEST(JsonWriterTest, DoublesAreTheShortestTextThatReadsBackTheSame) {
    JsonWriter w;
    w.BeginArray();
    // JSON has no form for NaN or infinity, so both become null. A whole number such as 1.0 is
    // written without a point.
    for (double v : {2.3065, 1.0, 2.0 / 3, -0.25, 1e300, std::nan(""), HUGE_VAL}) w.Double(v);
    w.EndArray();
    EXPECT_EQ(w.str(), "[2.3065,1,0.6666666666666666,-0.25,1e+300,null,null]");
}

TEST(TimeTest, Rfc3339RoundTripsAndRefusesMalformedText) {
    // Each text is compared with the formatter's output, so fractions here must carry no trailing
    // zeros.
    for (const char* text : {"2024-06-03T12:30:00.12Z", "2024-06-03T12:30:00Z", "1999-12-31T23:59:59.999999999+14:00",
                             "0001-01-01T00:00:00Z", "2024-02-29T00:00:00-08:00"}) {
        auto t = ParseRfc3339(text);
        ASSERT_TRUE(t) << text;
        EXPECT_EQ(FormatRfc3339(*t), text);
    }
    // Refused here are a missing time or offset, a space for the T, 29 February in a common year,
    // hour 24, a point without digits and an offset without its colon.
    for (const char* text : {"", "2024-06-03", "2024-06-03 12:30:00Z", "2024-06-03T12:30:00", "2023-02-29T00:00:00Z",
                             "2024-06-03T24:00:00Z", "2024-06-03T12:30:00.Z", "2024-06-03T12:30:00+0200"}) {
        EXPECT_FALSE(ParseRfc3339(text)) << text;
    }
    EXPECT_TRUE(Time{}.IsZero());
    EXPECT_EQ(FormatRfc3339(Time{}), "0001-01-01T00:00:00Z");
}

TEST(TimeTest, PostgresTimestampsKeepTheirInstant) {
    // All three name 12:30:00.12 UTC: 14:30 less two hours, and 07:00 plus five and a half.
    auto a = ParsePgTimestamp("2024-06-03 12:30:00.12+00");
    auto b = ParsePgTimestamp("2024-06-03 14:30:00.12+02");
    auto c = ParsePgTimestamp("2024-06-03 07:00:00.12-05:30");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
    EXPECT_EQ(a->nanos, 120000000);
    EXPECT_FALSE(ParsePgTimestamp("infinity"));
}

}  // namespace json_writer_test
}  // namespace tenvar::codec
