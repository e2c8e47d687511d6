// The answers the HTTP layer gives by itself, over real HTTP: the whole
// application for routing and refusals, and a small application of the same
// web layer for the decoding failures that handlers hand back.
#include <gtest/gtest.h>

#include <string>

#include "codec/json_writer.hpp"
#include "http/server.hpp"
#include "models/articles.hpp"
#include "support/capture.hpp"
#include "support/compress.hpp"
#include "support/http_client.hpp"
#include "support/test_app.hpp"
#include "web/router.hpp"

namespace tenvar::testing {
namespace conventions_e2e_test {

// Both fixtures compare against this value: every refusal checked here must be plain text, charset
// included.
constexpr std::string_view kPlain = "text/plain; charset=utf-8";

// Works only for output written while `run` executes, since the capture starts just before it and
// is read right after. The text is returned by value, so it outlives the capture.
template <class F>
std::string StdoutOf(F run) {
    CaptureFd out;
    run();
    return out.Text();
}

class ConventionsE2eTest : public ::testing::Test {
  protected:
    // Builds a new list on each call, so a test can append its own headers without changing what
    // other requests send.
    HeaderList Auth() { return {{"Authorization", "Bearer " + token_}}; }

    TestApp app_;
    // Initialised by a call on app_, so it must stay declared after app_: members are built in
    // declaration order.
    std::string token_ = app_.TokenFor("reader");
};

TEST_F(ConventionsE2eTest, NoRouteIs404WithTheEscapedPath) {
    // The second target shows two rules at once: the query from `?` on is left out of the message,
    // and `&` and `'` come back as HTML entities. The third shows that percent escapes are echoed
    // undecoded, with the trailing slash kept.
    struct {
        std::string target;
        std::string body;
    } cases[] = {
        {"/tenvar/no/where", "Cannot GET /tenvar/no/where"},
        {"/tenvar/a&b'c?x=<y>", "Cannot GET /tenvar/a&amp;b&#39;c"},
        {"/tenvar/%3Cb%3E/", "Cannot GET /tenvar/%3Cb%3E/"},
    };
    for (const auto& c : cases) {
        HttpResponse r = app_.Request("GET", c.target, "", Auth());
        EXPECT_EQ(r.status, 404) << c.target;
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.Header("Content-Type"), kPlain);
    }
}

TEST_F(ConventionsE2eTest, OtherMethodsOnlyIs405WithAllow) {
    HeaderList headers = Auth();
    headers.emplace_back("Origin", "https://a.example");
    // The path has a route, but not for POST, so the answer is 405 rather than 404, and Allow must
    // list the methods that do work there.
    HttpResponse r = app_.Request("POST", "/tenvar/books", "", headers);
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "Method Not Allowed");
    EXPECT_EQ(r.Header("Allow"), "GET, HEAD");
    EXPECT_EQ(r.Header("Content-Type"), kPlain);
    // Headers set earlier stay on the error answer, once.
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    // Comparing the value alone would not reveal a second copy of the header, so the copies are
    // counted too.
    EXPECT_EQ(r.CountHeader("Access-Control-Allow-Origin"), 1);
}

TEST_F(ConventionsE2eTest, RefusedRequestsRunNoMiddleware) {
    HttpResponse method, large, header;
    // All three requests run inside one capture, so a single search of the printed text covers
    // them. The responses are declared outside the lambda because they are checked after it.
    std::string printed = StdoutOf([&] {
        method = app_.Request("FOO", "/tenvar/books", "", Auth());
        // 4 << 20 is 4,194,304, so this body is 4,194,305 bytes, one byte over 4 MiB.
        large = app_.Request("POST", "/tenvar/books", std::string((4 << 20) + 1, 'a'), Auth());
        header = app_.Request("GET", "/tenvar/books", "", {{"X-Big", std::string(5000, 'h')}});
    });
    EXPECT_EQ(method.status, 400);
    EXPECT_EQ(method.body, "Invalid http method");

    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(large.body, "Request Entity Too Large");

    EXPECT_EQ(header.status, 431);
    EXPECT_EQ(header.body, "Request Header Fields Too Large");

    // The debug block printed for a served request contains this marker, so its absence shows that
    // none of the three got that far.
    EXPECT_EQ(printed.find("Debug Info"), std::string::npos) << printed;
}

// A handler that decodes an article and hands any failure back, as the API's
// handlers do where their failure table sends it to the default error handler.
class DecodingE2eTest : public ::testing::Test {
  protected:
    DecodingE2eTest() {
        web::Router root = app_.Group("");
        root.Post("/articles", [](web::Context& c) -> Status {
            models::Articles a;
            // Returning the status unanswered leaves the choice of code to the error handling: the
            // table below expects 422 for some failures and 500 for others.
            if (Status st = c.BodyParser(a); !st) return st;
            return c.JSON(codec::ToJson(a));
        });
        root.Get("/broken", [](web::Context&) -> Status { return Fail(Error{"pq: connection refused"}); });
        http::ServerOptions options;
        options.host = "127.0.0.1";
        // Port 0 lets the system pick a free port, so clients must ask server_->Port() once
        // Listen() has run.
        options.port = 0;
        options.workers = 2;
        options.io_threads = 1;
        options.banner = false;
        server_ = std::make_unique<http::Server>(app_, options);
        Status listening = server_->Listen();
        // The ASSERT macros return from the enclosing function, which a constructor does not
        // allow, so the failure is recorded this way.
        if (!listening) ADD_FAILURE() << listening.error().text;
        server_->Start();
    }
    ~DecodingE2eTest() override { server_->Stop(); }

    HttpResponse Post(std::string body, HeaderList headers) {
        HttpClient client(server_->Port());
        return client.Request("POST", "/articles", body, headers);
    }

    // Declared before server_, which is built from it, so the server is destroyed first.
    web::App app_;
    std::unique_ptr<http::Server> server_;
};

TEST_F(DecodingE2eTest, FailureTableRows) {
    // Rows that succeed check only the start of the article, up to the name. The rows with a
    // missing or unsupported content type send JSON that would otherwise decode, so the header
    // alone causes the 422. The last row's empty prefix matches any body, leaving its status and
    // content type as the real checks.
    struct Case {
        const char* what;
        HeaderList headers;
        std::string body;
        int status;
        std::string answer;  // the whole body, or its start when `prefix`
        bool prefix;
    } cases[] = {
        {"JSON with charset",
         {{"Content-Type", "application/json; charset=utf-8"}},
         R"({"NAME":"n"})",
         200,
         R"({"id":0,"username":"","parentusername":null,"name":"n")",
         true},
        {"vendor JSON",
         {{"Content-Type", "application/vnd.api+json"}},
         R"({"name":"v"})",
         200,
         R"({"id":0,"username":"","parentusername":null,"name":"v")",
         true},
        {"gzip JSON",
         {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
         Gzip(R"({"name":"z"})"),
         200,
         R"({"id":0,"username":"","parentusername":null,"name":"z")",
         true},
        {"no content type", {}, R"({"name":"n"})", 422, "Unprocessable Entity", false},
        {"unsupported content type",
         {{"Content-Type", "text/plain"}},
         R"({"name":"n"})",
         422,
         "Unprocessable Entity",
         false},
        {"empty JSON body", {{"Content-Type", "application/json"}}, "", 500, "unexpected end of JSON input", false},
        {"JSON of the wrong type",
         {{"Content-Type", "application/json"}},
         R"({"id":-1})",
         500,
         "json: cannot unmarshal",
         true},
        {"form conversion",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "ID=x",
         500,
         "failed to decode: ",
         true},
        {"malformed XML", {{"Content-Type", "application/xml"}}, "<a><name>x</a>", 500, "failed to unmarshal: ", true},
        {"decompression bomb",
         {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
         GzipZeros(64 << 20),
         500,
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResponse r = Post(c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.prefix) {
            // substr stops at the end of a shorter body, so a truncated answer fails the
            // comparison instead of throwing.
            EXPECT_EQ(r.body.substr(0, c.answer.size()), c.answer) << r.body;
        } else {
            EXPECT_EQ(r.body, c.answer);
        }
        EXPECT_EQ(r.Header("Content-Type"), c.status == 200 ? "application/json" : kPlain);
    }
}

TEST_F(DecodingE2eTest, OtherErrorsAre500WithTheirText) {
    HttpClient client(server_->Port());
    HttpResponse r = client.Request("GET", "/broken");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "pq: connection refused");
    EXPECT_EQ(r.Header("Content-Type"), kPlain);
}

}  // namespace conventions_e2e_test
}  // namespace tenvar::testing
