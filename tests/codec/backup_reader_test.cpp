/*
 * Checks how ReadBackup turns the text of a backup into articles, links, quotes, cards, review
 * logs and a schedule, and how it refuses bad ones. Most tests start from one good JSON document,
 * change it, dump it to text and read that text back. The others build the text by hand, to get
 * broken JSON or lists of an exact length. A refusal is compared as a full message, so the path to
 * the bad member, with its indexes, is part of what callers may rely on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "codec/backup_document.hpp"
#include "codec/card_file.hpp"
#include "models/review_fit.hpp"

namespace tenvar::codec {
namespace backup_reader_test {

using json = nlohmann::json;

// One article with a link, a quote and a reviewed card, and a schedule.
json Good() {
    // The default weights lie within their bounds, so a test that changes one of them has exactly
    // that one to blame.
    json weights = json::array();
    for (double w : models::kDefaultWeights) weights.push_back(w);
    return json{
        {"format", "tenvar-backup"},
        {"version", 1},
        {"articles",
         {{{"name", "A"},
           {"Links", {{{"is_main", true}, {"link", "https://example.org"}}}},
           {"Quotes", {{{"grp_num", 2}, {"priority", -1}, {"fact", "f"}}}},
           {"Flashcards",
            {{{"question", "q"},
              {"answer", "a"},
              {"guid", "f7Hq;N%1"},
              {"review_state",
               {{"stability", 3.5},
                {"difficulty", 5},
                {"last_review", "2024-01-01T00:00:00Z"},
                {"due", "2024-01-05T00:00:00Z"}}},
              {"review_log",
               {{{"grade", 3}, {"reviewed_at", "2024-01-01T00:00:00Z"}, {"stability", 3.5}, {"difficulty", 5}}}}}}}}}},
        {"review_parameters", {{"weights", weights}, {"retention", 0.85}}},
    };
}

TEST(BackupReader, ReadsEveryPartOfADocument) {
    json doc = Good();
    // The second article has only a name and a nested member the reader does not know. The unknown
    // part must be skipped whole, and the absent lists must read as empty.
    doc["articles"].push_back({{"name", "B"}, {"unknown", {{"deep", {1, 2, 3}}}}});
    Result<Backup> read = ReadBackup(doc.dump());
    ASSERT_TRUE(read.has_value()) << read.error().text;
    ASSERT_EQ(read->articles.size(), 2u);
    const BackupArticle& a = read->articles[0];
    EXPECT_EQ(a.article.Name, "A");
    ASSERT_EQ(a.links.size(), 1u);
    EXPECT_TRUE(a.links[0].IsMain);
    ASSERT_EQ(a.quotes.size(), 1u);
    EXPECT_EQ(a.quotes[0].Priority, -1);
    ASSERT_EQ(a.cards.size(), 1u);
    EXPECT_EQ(a.cards[0].card.Question, "q");
    EXPECT_EQ(a.cards[0].guid, "f7Hq;N%1");
    // The state is optional, so it is asserted before it is dereferenced; the same goes for the
    // schedule below.
    ASSERT_TRUE(a.cards[0].state.has_value());
    EXPECT_EQ(a.cards[0].state->memory.stability, 3.5);
    ASSERT_EQ(a.cards[0].log.size(), 1u);
    EXPECT_EQ(a.cards[0].log[0].grade, 3);
    EXPECT_EQ(read->articles[1].article.Name, "B");
    EXPECT_TRUE(read->articles[1].cards.empty());
    ASSERT_TRUE(read->schedule.has_value());
    // The weights are optional within the schedule as well. Comparing them with the plain array
    // holds only if they are present and equal.
    EXPECT_EQ(read->schedule->weights, models::kDefaultWeights);
    EXPECT_EQ(read->schedule->retention, 0.85);

    // A card without a guid (a backup written before cards kept theirs).
    doc["articles"][0]["Flashcards"][0].erase("guid");
    // An absent guid is no fault; it reads as the empty string, and the rest of the card is kept.
    read = ReadBackup(doc.dump());
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(read->articles[0].cards[0].guid, "");
}

// Each document has one fault; the error names it whatever the order of the
// members around it.
TEST(BackupReader, AFaultIsNamedByItsPlace) {
    // Each case changes its own fresh copy of the good document, so changes never add up from one
    // case to the next. The dump puts the members of an object in key order, capitals first,
    // whatever order they were set in: "Flashcards", "Links" and "Quotes" come before
    // "description", and "articles" before "format".
    auto with = [](auto change) {
        json doc = Good();
        change(doc);
        return doc.dump();
    };
    // Returns a reference into the document. A copy would take the change and leave the document
    // as good as before.
    json& (*card)(json&) = [](json& d) -> json& { return d["articles"][0]["Flashcards"][0]; };
    // The index and the value are captured by value because the returned lambda is called after
    // this one has ended.
    auto weight = [](std::size_t i, double v) { return [i, v](json& d) { d["review_parameters"]["weights"][i] = v; }; };
    struct Case {
        std::string_view name;
        std::string document;
        std::string_view error;
    };
    const Case cases[] = {
        {"not JSON", "{\n\"format\": ", "line 2: not a JSON document"},
        {"NaN is no JSON number", R"({"format":"tenvar-backup","version":1,"articles":[],"review_parameters":
            {"weights":[NaN]}})",
         "line 2: not a JSON document"},
        {"an infinite number", R"({"format":"tenvar-backup","version":1,"articles":[],"x":1e400})",
         "not a JSON document: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
        {"not an object", "[1,2]", "the document must be a JSON object"},
        {"format after the articles", R"({"articles":[{"name":5}],"version":1,"format":"x"})",
         "format: must be \"tenvar-backup\""},
        {"no articles", R"({"format":"tenvar-backup","version":1})", "articles: must be an array"},
        {"articles of the wrong kind", R"({"format":"tenvar-backup","version":1,"articles":{"a":[]}})",
         "articles: must be an array"},
        {"an article that is no object", with([](json& d) { d["articles"].push_back(7); }),
         "articles[1]: must be an object"},
        {"the first bad article counts", with([](json& d) {
             // Two bad articles follow the good one at index 0. The one at index 1 is named, and
             // the one at index 2 is not.
             d["articles"].push_back({{"name", 1}});
             d["articles"].push_back({{"Links", 1}});
         }),
         "articles[1].name: must be a string"},
        {"a member before a bad list", with([](json& d) {
             // In the dumped text the bad link comes before the bad description, yet the
             // description is named: an article's own members take precedence over its lists. The
             // reader therefore cannot simply report the first fault it meets.
             d["articles"][0]["Links"][0]["link"] = 1;
             d["articles"][0]["description"] = false;
         }),
         "articles[0].description: must be a string"},
        {"a list before a later one", with([](json& d) {
             // Here both faults are in lists, and the links are named before the quotes.
             d["articles"][0]["Quotes"][0]["fact"] = 1;
             d["articles"][0]["Links"] = "x";
         }),
         "articles[0].Links: must be an array"},
        {"a link", with([](json& d) {
             // The good document has a link at index 0, so the added one is Links[1]; the path
             // must count it rather than name the list alone.
             d["articles"][0]["Links"].push_back({{"is_main", "yes"}});
         }),
         "articles[0].Links[1].is_main: must be true or false"},
        {"a quote", with([](json& d) { d["articles"][0]["Quotes"][0]["grp_num"] = 1.5; }),
         "articles[0].Quotes[0].grp_num: must be a whole number"},
        {"a card's text", with([&](json& d) { card(d)["answer"] = json::array({"a"}); }),
         "articles[0].Flashcards[0].answer: must be a string"},
        {"a card's guid", with([&](json& d) { card(d)["guid"] = 5; }),
         "articles[0].Flashcards[0].guid: must be a string"},
        {"a guid too long", with([&](json& d) { card(d)["guid"] = std::string(kMaxGuidBytes + 1, 'g'); }),
         "articles[0].Flashcards[0].guid: must be at most 1024 bytes"},
        {"a card before its log", with([&](json& d) {
             // As with an article, the card's own member wins: "review_log" comes before "tries"
             // in the text, but the error is for tries.
             card(d)["review_log"][0]["grade"] = 9;
             card(d)["tries"] = -1;
         }),
         "articles[0].Flashcards[0].tries: must be at least 0"},
        {"a review state", with([&](json& d) { card(d)["review_state"] = json::array(); }),
         "articles[0].Flashcards[0].review_state: must be an object"},
        {"a state's stability", with([&](json& d) { card(d)["review_state"]["stability"] = 1e300; }),
         "articles[0].Flashcards[0].review_state.stability: must be a number from 0.001 to 36500.0"},
        {"a log entry", with([&](json& d) {
             // The good entry keeps index 0, so the bad grade is reported at review_log[1].
             card(d)["review_log"].push_back({{"grade", 0}});
         }),
         "articles[0].Flashcards[0].review_log[1].grade: must be 1, 2, 3 or 4"},
        {"a log entry's difficulty", with([&](json& d) { card(d)["review_log"][0]["difficulty"] = 0.5; }),
         "articles[0].Flashcards[0].review_log[0].difficulty: must be a number from 1.0 to 10.0"},
        {"parameters of the wrong kind", with([](json& d) { d["review_parameters"] = json::array(); }),
         "review_parameters: must be an object"},
        {"too few weights", with([](json& d) { d["review_parameters"]["weights"].erase(0); }),
         "review_parameters.weights: must be 21 numbers"},
        {"too many weights", with([](json& d) { d["review_parameters"]["weights"].push_back(1); }),
         "review_parameters.weights: must be 21 numbers"},
        {"a weight that is no number", with([](json& d) { d["review_parameters"]["weights"][3] = {1}; }),
         "review_parameters.weights[3]: must be a number"},
        {"a weight below its bound", with(weight(0, 0)),
         "review_parameters.weights[0]: must be a number from 0.001 to 100.0"},
        {"a huge weight", with(weight(4, 1e308)), "review_parameters.weights[4]: must be a number from 1.0 to 10.0"},
        {"a negative weight", with(weight(20, -0.5)),
         "review_parameters.weights[20]: must be a number from 0.1 to 0.8"},
        {"a retention out of range", with([](json& d) { d["review_parameters"]["retention"] = 1.5; }),
         "review_parameters.retention: must be a number from 0.7 to 0.99"},
    };
    for (const Case& c : cases) {
        Result<Backup> read = ReadBackup(c.document);
        // Stops the test on a document that was read, since there is no error to look at below.
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error().text, c.error) << c.name;
        EXPECT_EQ(read.error().kind, Error::Kind::kInvalidInput) << c.name;
    }
}

TEST(BackupReader, UnusedWeightsNeedOnlyBeFinite) {
    json doc = Good();
    // Index 17 takes a value far beyond any of the ranges in the table above, where index 4 is
    // held to 1.0 to 10.0. For an unused weight only an infinite or otherwise non-finite value
    // would be a fault.
    doc["review_parameters"]["weights"][17] = 1e300;
    Result<Backup> read = ReadBackup(doc.dump());
    ASSERT_TRUE(read.has_value()) << read.error().text;
    // The value is kept as it was given, neither clamped nor replaced by the default.
    EXPECT_EQ((*read->schedule->weights)[17], 1e300);
    // The bounds check in the models has to agree with the reader on which weights are unused, or
    // a schedule that was read could be refused later.
    EXPECT_FALSE(models::WeightOutOfBounds(*read->schedule->weights).has_value());
}

// The element past a bound is refused as it begins: what follows it is never
// parsed, so the document is never read whole (here it does not even end).
TEST(BackupReader, AnElementPastItsBoundEndsTheParse) {
    struct Case {
        std::string_view name;
        std::string prefix;  // opens the list
        std::string_view element;
        std::string error;
    };
    const std::string head = R"({"format":"tenvar-backup","version":1,"articles":[)";
    // Opens a card and its log without closing either, so the entries added below land in the log
    // of the first card of the first article.
    const std::string card = R"({"Flashcards":[{"review_log":[)";
    const Case cases[] = {
        {"articles", head, "{}", "articles[10000]: at most 10000 articles can be restored at once"},
        {"links", head + R"({"Links":[)", "{}",
         "articles[0].Links[10000]: at most 10000 links can be restored at once"},
        {"quotes", head + R"({"Quotes":[)", "{}",
         "articles[0].Quotes[10000]: at most 10000 quotes can be restored at once"},
        {"flashcards", head + R"({"Flashcards":[)", "{}",
         "articles[0].Flashcards[10000]: at most 10000 flashcards can be restored at once"},
        {"review log entries", head + card,
         R"({"grade":1,"reviewed_at":"2024-01-01T00:00:00Z","stability":1,"difficulty":1})",
         "articles[0].Flashcards[0].review_log[10000]: at most 10000 review log entries can be restored at once"},
    };
    for (const Case& c : cases) {
        std::string doc = c.prefix;
        // Runs to 10000 inclusive, which makes 10001 elements. The last has index 10000, the first
        // one past the bound, and that is the index in the message.
        for (int i = 0; i <= 10000; ++i) doc.append(c.element).append(",");
        // A reader that went on past the bound would meet this text and report a syntax error
        // instead of the limit.
        doc += "this is not JSON";
        Result<Backup> read = ReadBackup(doc);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error().text, c.error) << c.name;
    }
}

TEST(BackupReader, ElementsUpToTheBoundAreRead) {
    std::string doc = R"({"format":"tenvar-backup","version":1,"articles":[{"Links":[)";
    // The comma goes before each element but the first, so this list, unlike the one above, can be
    // closed properly. Indexes 0 to kMaxBackupElements - 1 give exactly as many links as are
    // allowed.
    for (std::size_t i = 0; i < kMaxBackupElements; ++i) doc += std::string(i ? "," : "") + R"({"link":"l"})";
    // Closes the links, the article, the articles and the document, in that order.
    doc += "]}]}";
    Result<Backup> read = ReadBackup(doc);
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(read->articles[0].links.size(), kMaxBackupElements);
}

}  // namespace backup_reader_test
}  // namespace tenvar::codec
