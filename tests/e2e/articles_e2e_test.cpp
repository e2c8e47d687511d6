/*
 * Drives the article routes over HTTP and checks the answers together with the rows they leave in
 * the database. A test usually puts its rows in by direct SQL, sends requests through the
 * fixture's Call, and reads the outcome back with Row or a plain query. Direct SQL lets a test set
 * up states such as a deleted article without leaning on the routes under test. The fixture is
 * built anew for each test, and several tests count whole tables, so they depend on finding no
 * rows of another test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/hmac.hpp"
#include "support/base64url.hpp"
#include "support/capture.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace articles_e2e_test {

using nlohmann::json;

// A token signed with the app's key over any claims text, for the cases that
// pass the guard but carry no usable username.
std::string SignedToken(std::string_view claims) {
    // The signature covers the two encoded parts and the dot between them, not the raw JSON, so
    // the text signed here has to be the very text returned.
    const std::string signing_input = EncodeBase64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + EncodeBase64Url(claims);
    return signing_input + "." +
           EncodeBase64Url(auth::ComputeHmac(auth::HmacDigest::kSha256, TestApp::kTestKey, signing_input));
}

// An empty token means ann, so Call cannot send a request without a token; a test that needs its
// own headers goes through app_.Request.
class ArticlesTest : public ::testing::Test {
  protected:
    HttpResponse Call(std::string_view method,
                      const std::string& target,
                      std::string_view body = "",
                      const std::string& token = "") {
        return app_.Json(method, target, body, token.empty() ? ann_ : token);
    }

    // An article of username inserted directly; returns its id as text.
    std::string Article(std::string_view username, std::string_view name, bool deleted = false) {
        // The names are pasted into the statement unescaped, so they must not hold a single quote.
        return app_.SqlValue(
            "INSERT INTO articles (username, name, authors, \"use\", description, deleted_at) VALUES ('" +
            std::string(username) + "', '" + std::string(name) + "', 'au', 'us', 'de', " +
            (deleted ? "now()" : "NULL") + ") RETURNING id");
    }

    // Flattens an article into one comparable text, for example "ann|-|N|A|U|D|f", the last field
    // telling whether it is deleted. concat_ws skips NULLs, so without the coalesce a missing
    // parent would shift the fields after it; empty texts do keep their place.
    std::string Row(const std::string& id) {
        return app_.SqlValue(
            "SELECT concat_ws('|', username, coalesce(parent_username, '-'), name, authors, \"use\", description, "
            "deleted_at IS NOT NULL) FROM articles WHERE id = " +
            id);
    }

    // Must stay above the tokens: members are initialised in the order they are declared, and both
    // tokens are made by app_.
    TestApp app_;
    std::string ann_ = app_.User("ann");
    std::string bob_ = app_.User("bob");
};

// Two of the four articles may appear: Gone is deleted and Bobs has another owner. Full has one
// item in each list and Bare has none, so both shapes are seen in one answer.
TEST_F(ArticlesTest, OwnListingCarriesItemsAndPresentEmptyLists) {
    const std::string full = Article("ann", "Full");
    const std::string bare = Article("ann", "Bare");
    Article("ann", "Gone", /*deleted=*/true);
    Article("bob", "Bobs");
    app_.Sql("INSERT INTO article_links (article_id, is_main, link) VALUES (" + full +
             ", true, 'https://x/?a=1&b=<2>')");
    app_.Sql("INSERT INTO article_quotes (article_id, group_num, priority, fact) VALUES (" + full + ", 2, -1, 'f')");
    // A flashcard marked deleted by a client stays with its article.
    app_.Sql("INSERT INTO article_flashcards (article_id, answer, question, tries, wrong, deleted_at) VALUES (" + full +
             ", 'a', 'q', 3, 1, now())");

    // Capturing starts before the request, since the line looked for is printed while the request
    // is handled.
    CaptureFd out;
    HttpResponse r = Call("GET", "/tenvar/articles");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_NE(out.Text().find("GetArticle\n"), std::string::npos);
    // Member order and the escaped link as the client sees them.
    EXPECT_NE(r.body.find(R"("is_main":true,"link":"https://x/?a=1\u0026b=\u003c2\u003e")"), std::string::npos)
        << r.body;
    // Full has an item in each list, so this text can come only from Bare: an empty list is sent
    // as [], not as null or left out.
    EXPECT_NE(r.body.find(R"("Links":[],"Quotes":[],"Flashcards":[])"), std::string::npos) << r.body;

    json list = json::parse(r.body);
    ASSERT_EQ(list.size(), 2u);
    for (const json& a : list) {
        EXPECT_EQ(a["username"], "ann");
        EXPECT_TRUE(a["deletedat"].is_null());
        EXPECT_TRUE(a["parentusername"].is_null());
        // Articles are told apart by id, not by position, so the test does not depend on the order
        // of the listing.
        const bool is_full = std::to_string(a["id"].get<uint64_t>()) == full;
        EXPECT_EQ(a["name"], is_full ? "Full" : "Bare");
        EXPECT_EQ(a["Links"].size(), is_full ? 1u : 0u);
        EXPECT_EQ(a["Quotes"].size(), is_full ? 1u : 0u);
        // An ASSERT, because the lines below index element 0 of this list.
        ASSERT_EQ(a["Flashcards"].size(), is_full ? 1u : 0u);
        if (is_full) {
            EXPECT_EQ(a["Quotes"][0]["grp_num"], 2);
            EXPECT_EQ(a["Quotes"][0]["priority"], -1);
            EXPECT_EQ(a["Flashcards"][0]["tries"], 3);
            EXPECT_FALSE(a["Flashcards"][0]["deletedat"].is_null());
        }
    }
}

TEST_F(ArticlesTest, ListingsByUsernameAndByName) {
    const std::string anns = Article("ann", "Shared");
    const std::string bobs = Article("bob", "Shared");
    Article("bob", "Gone", /*deleted=*/true);
    // Two users whose names differ only by the escape: a route that decoded the parameter would
    // find Spaced, one that takes it literally finds Escaped.
    app_.Sql("INSERT INTO users (username) VALUES ('c d'), ('c%20d')");
    Article("c d", "Spaced");
    const std::string escaped = Article("c%20d", "Escaped");

    struct Case {
        const char* target;
        int status;
        std::vector<std::string> ids;  // in any order
        const char* error;
    };
    // Finding nothing is answered differently by the two routes: 404 by username, 500 by name. BOB
    // and shared show that both compare case exactly, and Gone that a deleted article is not found
    // by name.
    const Case cases[] = {
        {"/tenvar/articles/username/bob", 200, {bobs}, ""},
        {"/tenvar/articles/username/BOB", 404, {}, "Article not found"},
        {"/tenvar/articles/username/nobody", 404, {}, "Article not found"},
        // The parameter is used as sent: escapes stay in it.
        {"/tenvar/articles/username/c%20d", 200, {escaped}, ""},
        {"/tenvar/articles/name/Shared", 200, {anns, bobs}, ""},
        {"/tenvar/articles/name/shared", 500, {}, "Error fetching articles"},
        {"/tenvar/articles/name/Gone", 500, {}, "Error fetching articles"},
        {"/tenvar/articles/name/x", 500, {}, "Error fetching articles"},
    };
    for (const Case& c : cases) {
        HttpResponse r = Call("GET", c.target, "", bob_);
        ASSERT_EQ(r.status, c.status) << c.target << " " << r.body;
        if (c.status != 200) {
            EXPECT_EQ(r.body, json({{"error", c.error}}).dump()) << c.target;
            continue;
        }
        std::vector<std::string> ids;
        for (const json& a : json::parse(r.body)) {
            ids.push_back(std::to_string(a["id"].get<uint64_t>()));
            EXPECT_TRUE(a["Links"].is_array() && a["Quotes"].is_array() && a["Flashcards"].is_array());
        }
        // Both sides are sorted as text, where "10" comes before "9"; that is enough, as only the
        // set of ids matters.
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> expected = c.ids;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << c.target;
    }
}

TEST_F(ArticlesTest, NoArticlesIsNotFoundAndNameWithoutValueIsMethodNotAllowed) {
    // The caller's one article is deleted, which counts as having none: the answer is 404, not an
    // empty list.
    Article("ann", "Gone", /*deleted=*/true);
    HttpResponse own = Call("GET", "/tenvar/articles");
    EXPECT_EQ(own.status, 404);
    EXPECT_EQ(own.body, R"({"error":"Article not found"})");

    // An empty name is not searched for: the path gets a 405 whose Allow header offers PUT and
    // DELETE.
    HttpResponse no_name = Call("GET", "/tenvar/articles/name/");
    EXPECT_EQ(no_name.status, 405);
    EXPECT_EQ(no_name.Header("Allow"), "PUT, DELETE");
    EXPECT_EQ(no_name.body, "Method Not Allowed");
}

TEST_F(ArticlesTest, CreateTakesOnlyTheFourTextFieldsForTheCaller) {
    Article("bob", "Other");
    // Besides the four text fields the body tries to set the id, the owner, the parent, both times
    // and a link; the checks below show that none of these is taken over.
    const std::string body =
        R"({"id":999,"username":"bob","parentusername":"bob","name":"N","authors":"A","use":"U","description":"D",)"
        R"("createdat":"2020-01-01T00:00:00Z","deletedat":"2020-01-01T00:00:00Z","Links":[{"link":"l"}]})";
    HttpResponse first = Call("POST", "/tenvar/articles/create", body);
    ASSERT_EQ(first.status, 201) << first.body;
    json answer = json::parse(first.body);
    ASSERT_EQ(answer.size(), 1u);
    const uint64_t id = answer["id"].get<uint64_t>();
    EXPECT_NE(id, 999u);
    EXPECT_EQ(Row(std::to_string(id)), "ann|-|N|A|U|D|f");
    // The body asked for a creation time in 2020, so any time after the start of 2021 shows that
    // it was ignored.
    EXPECT_EQ(
        app_.SqlValue("SELECT created_at > '2021-01-01 00:00:00+00' FROM articles WHERE id = " + std::to_string(id)),
        "t");
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM article_links"), "0");

    HttpResponse second = Call("POST", "/tenvar/articles/create", R"({"name":"M"})");
    ASSERT_EQ(second.status, 201) << second.body;
    EXPECT_GT(json::parse(second.body)["id"].get<uint64_t>(), id);
    // Compares the exact bytes: the id is a JSON number, with no other member and no white space
    // around it.
    EXPECT_EQ(second.body, R"({"id":)" + std::to_string(json::parse(second.body)["id"].get<uint64_t>()) + "}");
}

// A missing or wrong content type gets the same 400 as JSON that is malformed or has a field of
// the wrong type, and nothing is inserted. The headers vary by case, so these requests bypass
// Call.
TEST_F(ArticlesTest, CreateRefusesBodiesItCannotRead) {
    struct Case {
        const char* what;
        std::string body;
        HeaderList headers;
    };
    const HeaderList auth{{"Authorization", "Bearer " + ann_}};
    const Case cases[] = {
        {"no content type", R"({"name":"N"})", auth},
        {"text/plain", R"({"name":"N"})", {{"Authorization", "Bearer " + ann_}, {"Content-Type", "text/plain"}}},
        {"malformed JSON", "{", {{"Authorization", "Bearer " + ann_}, {"Content-Type", "application/json"}}},
        {"wrong type", R"({"name":5})", {{"Authorization", "Bearer " + ann_}, {"Content-Type", "application/json"}}},
    };
    for (const Case& c : cases) {
        HttpResponse r = app_.Request("POST", "/tenvar/articles/create", c.body, c.headers);
        EXPECT_EQ(r.status, 400) << c.what;
        EXPECT_EQ(r.body, R"({"error":"Invalid request body"})") << c.what;
    }
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM articles"), "0");
}

TEST_F(ArticlesTest, OwnerUpdateReplacesTheTextFieldsOnly) {
    const std::string id = Article("ann", "Old");
    // Gives the fields an update must not touch values that would show a change: a parent, and a
    // creation time well in the past.
    app_.Sql("UPDATE articles SET parent_username = 'bob', created_at = '2020-01-01 00:00:00+00' WHERE id = " + id);
    const std::string other = Article("ann", "Untouched");

    // The body's id plays no part; absent members become empty text.
    HttpResponse r = Call("PUT", "/tenvar/articles/" + id, R"({"id":)" + other + R"(,"name":"New","username":"bob"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"message":"Article updated successfully"})");
    // Only name was sent, so authors, use and description are now empty, while ann stays the owner
    // although the body named bob.
    EXPECT_EQ(Row(id), "ann|bob|New||||f");
    EXPECT_EQ(
        app_.SqlValue(
            "SELECT created_at = '2020-01-01 00:00:00+00' AND updated_at > created_at FROM articles WHERE id = " + id),
        "t");
    EXPECT_EQ(Row(other), "ann|-|Untouched|au|us|de|f");

    // Leading zeros name the same article.
    HttpResponse padded = Call("PUT", "/tenvar/articles/000" + id, R"({"name":"Padded"})");
    EXPECT_EQ(padded.status, 200) << padded.body;
    EXPECT_EQ(Row(id), "ann|bob|Padded||||f");
}

TEST_F(ArticlesTest, UpdateAndDeleteOfAnArticleNotOwnedAndLiveIsNotFound) {
    const std::string bobs = Article("bob", "Bobs");
    const std::string gone = Article("ann", "Gone", /*deleted=*/true);
    const std::string before_bobs = Row(bobs), before_gone = Row(gone);
    // Row tells only whether an article is deleted, not when, so the time is kept apart: a DELETE
    // that stamped the deleted article again would otherwise go unnoticed.
    const std::string gone_at = app_.SqlValue("SELECT deleted_at FROM articles WHERE id = " + gone);
    struct Case {
        const char* what;
        std::string id;
    };
    // Ids above the largest row id parse but can name no article.
    const Case cases[] = {{"another user's", bobs},
                          {"deleted", gone},
                          {"missing", "999999"},
                          {"above every row id", "9223372036854775808"},
                          {"the largest id", "18446744073709551615"}};
    for (const Case& c : cases) {
        for (const char* method : {"PUT", "DELETE"}) {
            HttpResponse r = Call(method, "/tenvar/articles/" + c.id, R"({"name":"Taken"})");
            EXPECT_EQ(r.status, 404) << method << " " << c.what;
            EXPECT_EQ(r.body, R"({"error":"Article not found"})") << method << " " << c.what;
        }
    }
    EXPECT_EQ(Row(bobs), before_bobs);
    EXPECT_EQ(Row(gone), before_gone);
    EXPECT_EQ(app_.SqlValue("SELECT deleted_at FROM articles WHERE id = " + gone), gone_at);
}

TEST_F(ArticlesTest, BadIdsAreRefusedBeforeTheBody) {
    // 18446744073709551616 is 2^64, one past the largest id that parses. "%35" is the escape of
    // "5" and is refused because the parameter is not decoded; a sign, a fraction or a hex prefix
    // is refused as well.
    const std::string ids[] = {"abc", "-1", "+5", "18446744073709551616", "1.0", "%35", "links", "0x5"};
    for (const std::string& id : ids) {
        for (const char* method : {"PUT", "DELETE"}) {
            // The body is not JSON: the id is checked first.
            HttpResponse r = Call(method, "/tenvar/articles/" + id, "not json");
            EXPECT_EQ(r.status, 400) << method << " " << id;
            EXPECT_EQ(r.body, R"({"error":"Invalid article ID"})") << method << " " << id;
        }
    }
    // This id parses but names no article, and still the answer is 400 rather than 404: the body
    // is read before the article is looked up.
    HttpResponse bad_body = Call("PUT", "/tenvar/articles/18446744073709551615", "not json");
    EXPECT_EQ(bad_body.status, 400);
    EXPECT_EQ(bad_body.body, R"({"error":"Invalid request body"})");
}

TEST_F(ArticlesTest, DeleteHidesTheArticleAndPrintsItsLines) {
    const std::string id = Article("ann", "Mine");
    Article("ann", "Kept");
    app_.Sql("INSERT INTO article_links (article_id, link) VALUES (" + id + ", 'l')");
    CaptureFd out;
    // Leading zeros are accepted here as they are by PUT.
    HttpResponse r = Call("DELETE", "/tenvar/articles/00" + id);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"message":"Article deleted successfully"})");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_NE(out.Text().find("deleting\ninside\n"), std::string::npos) << out.Text();
    // Deleting only marks the row: its texts stay as they were, the last field turns to t, and the
    // article's link remains in its table.
    EXPECT_EQ(Row(id), "ann|-|Mine|au|us|de|t");
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM article_links"), "1");

    json list = json::parse(Call("GET", "/tenvar/articles").body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Kept");

    // A deleted article no longer counts as the caller's, so repeating the request is a 404 and
    // not a second success.
    HttpResponse again = Call("DELETE", "/tenvar/articles/" + id);
    EXPECT_EQ(again.status, 404);
}

TEST_F(ArticlesTest, NoUsernameInTheTokenStopsEveryCallerHandler) {
    const std::string id = Article("ann", "Mine");
    // Valid signatures, so the guard lets them through; the handlers find no username.
    struct Case {
        const char* what;
        std::string token;
        int status;
        const char* error;
    };
    // The expiry lies far in the future (the start of 2100), so these tokens are not turned away
    // for their age and the username alone decides.
    const Case cases[] = {
        {"no username claim", SignedToken(R"({"exp":4102444800})"), 404, "Username not found from JWT token"},
        {"username not a text", SignedToken(R"({"exp":4102444800,"username":7})"), 404,
         "Username not found from JWT token"},
        {"empty username", SignedToken(R"({"exp":4102444800,"username":""})"), 404,
         "Username not found from JWT token"},
    };
    struct Request {
        const char* method;
        std::string target;
    };
    const Request requests[] = {{"GET", "/tenvar/articles"},
                                {"POST", "/tenvar/articles/create"},
                                {"PUT", "/tenvar/articles/" + id},
                                {"DELETE", "/tenvar/articles/" + id}};
    // With a user of the empty name present, the empty claim would match a real row, so the 404
    // has to come from the check of the claim and not from a failed lookup.
    app_.Sql("INSERT INTO users (username) VALUES ('')");
    for (const Case& c : cases) {
        for (const Request& q : requests) {
            HttpResponse r = Call(q.method, q.target, R"({"name":"Taken"})", c.token);
            EXPECT_EQ(r.status, c.status) << c.what << " " << q.method;
            EXPECT_EQ(r.body, json({{"error", c.error}}).dump()) << c.what << " " << q.method;
        }
    }
    // Still one article, so the POST created nothing, and its row is unchanged by the PUT and the
    // DELETE.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM articles"), "1");
    EXPECT_EQ(Row(id), "ann|-|Mine|au|us|de|f");
}

}  // namespace articles_e2e_test
}  // namespace tenvar::testing
