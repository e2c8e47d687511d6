/*
 * Checks the debug block that the server prints to standard output for a request: which requests
 * get one, what is masked or withheld in it, and that blocks of parallel requests stay whole. The
 * fixture tests send requests to an app inside StdoutOf, then compare the captured text with a
 * block rebuilt by Block or piece by piece. Statuses and responses are stored in variables outside
 * the capture, so they are checked only after it has ended.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/capture.hpp"
#include "support/compress.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace debug_e2e_test {

constexpr std::string_view kStart = "------------[Debug Info Start]---------------";
constexpr std::string_view kEnd = "------------[Debug Info End]---------------";

// Builds the exact text of one block, including the empty line before it, the space that ends the
// req.params line and the final newline. The body goes in unchanged, so callers pass it already
// masked.
std::string Block(std::string_view method, std::string_view path, std::string_view body) {
    return "\n" + std::string(kStart) + "\nServicing " + std::string(method) + " " + std::string(path) +
           "..\n> req.params: \n> req.body: " + std::string(body) + "\n" + std::string(kEnd) + "\n";
}

// Steps on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa". The searches here use whole markers or blocks, which do not overlap.
int Count(std::string_view text, std::string_view what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the process writes to standard output while `run` runs. The capture
// ends before the caller checks anything, so failure messages stay visible.
template <class F>
std::string StdoutOf(F run) {
    CaptureFd out;
    run();
    return out.Text();
}

class DebugE2eTest : public ::testing::Test {
  protected:
    TestApp app_;
    // Must stay declared after app_, because members are initialized in declaration order and this
    // one uses the app.
    std::string token_ = app_.TokenFor("reader");
};

TEST_F(DebugE2eTest, BlockForABookListing) {
    HttpResponse r;
    std::string text = StdoutOf([&] {
        r = app_.Request("GET", "/tenvar/Books/?page=1", "", {{"Authorization", "Bearer " + token_}});
    });
    EXPECT_EQ(r.status, 200);
    // The printed path keeps its case and trailing slash but loses the query string.
    EXPECT_NE(text.find(Block("GET", "/tenvar/Books/", "")), std::string::npos) << text;
    EXPECT_EQ(Count(text, kStart), 1);
}

TEST_F(DebugE2eTest, PrintedUnderTheApiOnlyAndNotForPreflights) {
    int elsewhere = 0, preflight = 0, refused = 0;
    std::string outside = StdoutOf([&] {
        elsewhere = app_.Request("GET", "/elsewhere").status;
        preflight = app_.Request("OPTIONS", "/tenvar/books", "",
                                 {{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "GET"}})
                        .status;
    });
    EXPECT_EQ(elsewhere, 404);
    EXPECT_EQ(preflight, 204);
    EXPECT_EQ(Count(outside, kStart), 0) << outside;

    // A request without a token is printed before the guard refuses it.
    std::string inside = StdoutOf([&] { refused = app_.Request("GET", "/tenvar/books").status; });
    EXPECT_EQ(refused, 401);
    EXPECT_EQ(Count(inside, kStart), 1) << inside;
}

// Covers keys in mixed case and inside arrays, a form body, a gzip body that is printed
// decompressed, and JSON cut off inside the password, where all that follows the word password is
// replaced. The mask is eight asterisks for both s3cret and s3cret2, so it doesn't tell the
// length.
TEST_F(DebugE2eTest, PasswordsAreMasked) {
    struct Case {
        std::string target;
        std::string content_type;
        std::string content_encoding;
        std::string body;
        std::string shown;
    } cases[] = {
        {"/tenvar/auth/login", "application/json", "", R"({"username":"bob","password":"s3cret"})",
         R"({"username":"bob","password":"********"})"},
        {"/tenvar/users/update", "application/json", "",
         R"({"Old_Password":"s3cret","new_password":"s3cret2","deep":[{"PASSWORD":"s3cret3"}]})",
         R"({"Old_Password":"********","new_password":"********","deep":[{"PASSWORD":"********"}]})"},
        {"/tenvar/users/update", "application/x-www-form-urlencoded", "", "oldpassword=s3cret&newpassword=s3cret2",
         "oldpassword=********&newpassword=********"},
        {"/tenvar/auth/login", "application/json", "gzip", Gzip(R"({"username":"bob","password":"s3cret"})"),
         R"({"username":"bob","password":"********"})"},
        {"/tenvar/auth/login", "application/json", "", R"({"username":"bob","password":"s3cret)",
         R"({"username":"bob","password********)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        HeaderList headers{{"Content-Type", c.content_type}};
        if (!c.content_encoding.empty()) headers.emplace_back("Content-Encoding", c.content_encoding);
        HttpResponse r;
        std::string text = StdoutOf([&] { r = app_.Request("POST", c.target, c.body, headers); });
        // Only an answer is required, as the cases include malformed input and requests without a
        // token.
        EXPECT_NE(r.status, 0);
        // The longer passwords start with the same text, so this one search covers them all.
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_NE(text.find(Block("POST", c.target, c.shown)), std::string::npos) << text;
    }
}

// A body the printer cannot mask is not shown on the routes that carry
// passwords, however the path is spelt; elsewhere it prints as received.
TEST_F(DebugE2eTest, UnmaskableBodiesOfPasswordRoutesAreNotShown) {
    // Valid JSON, but sent as text/plain below, so its type gives the printer no format to mask
    // by.
    const std::string body = R"({"username":"bob","password":"s3cret"})";
    // The body is 38 bytes long, which gives "[38 bytes of text/plain not shown]".
    const std::string hidden = "[" + std::to_string(body.size()) + " bytes of text/plain not shown]";
    struct Case {
        std::string method;
        std::string target;
        // Differs from the target only for the absolute URL, which is printed without scheme and
        // host.
        std::string printed_path;
        // How many identical blocks one request must print: two on the login and register routes,
        // one on the update route.
        int blocks;
    } cases[] = {
        {"POST", "/tenvar/auth/login", "/tenvar/auth/login", 2},
        {"POST", "/Tenvar/Auth/Register/", "/Tenvar/Auth/Register/", 2},
        {"POST", "http://127.0.0.1/tenvar/auth/login", "/tenvar/auth/login", 2},
        {"PUT", "/tenvar/users/update", "/tenvar/users/update", 1},
    };
    for (const Case& c : cases) {
        HttpResponse r;
        std::string text = StdoutOf([&] {
            r = app_.Request(c.method, c.target, body,
                             {{"Content-Type", "text/plain"}, {"Authorization", "Bearer " + token_}});
        });
        EXPECT_NE(r.status, 0) << c.target;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(Count(text, Block(c.method, c.printed_path, hidden)), c.blocks) << text;
    }
    std::string elsewhere = StdoutOf([&] {
        app_.Request("PUT", "/tenvar/books/1", body, {{"Content-Type", "text/plain"}});
    });
    EXPECT_NE(elsewhere.find(Block("PUT", "/tenvar/books/1", body)), std::string::npos) << elsewhere;
}

TEST_F(DebugE2eTest, BlocksOfConcurrentRequestsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 25;
    std::string text = StdoutOf([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([this, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // Unique because i stays below 1000: thread 3, request 7 gives 3007. A line
                    // from another request would therefore show a different id.
                    std::string id = std::to_string(t * 1000 + i);
                    // A multi-line body makes a torn block easy to see.
                    app_.Request("PUT", "/tenvar/books/" + id, "line one " + id + "\nline two " + id,
                                 {{"Content-Type", "text/plain"}});
                }
            });
        }
        // Joined inside the capture, so every request has finished before the text is read.
        for (std::thread& th : threads) th.join();
    });

    int blocks = 0;
    std::size_t at = 0;
    const std::string servicing = "Servicing PUT /tenvar/books/";
    while ((at = text.find(kStart, at)) != std::string::npos) {
        // Guards the look at the character before the marker, which must be the block's leading
        // newline.
        ASSERT_GE(at, 1u);
        ASSERT_EQ(text[at - 1], '\n');
        // The extra 1 skips the newline after the marker.
        std::size_t path_at = at + kStart.size() + 1;
        ASSERT_EQ(text.substr(path_at, servicing.size()), servicing) << text.substr(at, 300);
        std::size_t id_begin = path_at + servicing.size();
        // Blocks arrive in any order, so the id is read from the path, up to the two dots, and the
        // rest of the block is then required to carry the same id.
        std::string id = text.substr(id_begin, text.find("..", id_begin) - id_begin);
        std::string expected = std::string(kStart) + "\n" + servicing + id +
                               "..\n> req.params: \n> req.body: line one " + id + "\nline two " + id + "\n" +
                               std::string(kEnd) + "\n";
        ASSERT_EQ(text.substr(at, expected.size()), expected);
        // Continues after the verified block, so each one is counted once.
        at += expected.size();
        ++blocks;
    }
    // Catches lost or repeated blocks: 8 threads with 25 requests each must give 200.
    EXPECT_EQ(blocks, kThreads * kPerThread);
}

}  // namespace debug_e2e_test
}  // namespace tenvar::testing
