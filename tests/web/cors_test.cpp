/*
 * Sends requests through an App that has the CORS middleware installed twice, and checks the
 * headers and the status that come back. Serve runs one request through the chain and returns the
 * answer, which Header and CountHeader then inspect. A counting middleware stands between the two
 * layers, so its count shows whether the first layer ended the request or passed it on. The header
 * counts show whether the second layer repeated what the first had already set.
 */
#include "web/cors.hpp"

#include <gtest/gtest.h>

#include <string>

#include "web/router.hpp"

namespace tenvar::web {
namespace cors_test {

// Names are compared with case, so a header sent in another spelling reads as "<absent>". That
// marker also keeps a missing header apart from an empty one. With duplicates the last value wins,
// which is why repeats need CountHeader.
std::string Header(const Response& r, std::string_view name) {
    std::string value = "<absent>";
    for (const auto& [key, v] : r.headers) {
        if (key == name) value = v;
    }
    return value;
}

int CountHeader(const Response& r, std::string_view name) {
    int n = 0;
    for (const auto& [key, v] : r.headers) n += key == name ? 1 : 0;
    return n;
}

// Two CORS layers around a group middleware, as the application installs them.
class CorsTest : public ::testing::Test {
  protected:
    // Registration order is what the tests rely on: first layer, counter, second layer, routes.
    // The counter belongs to the /tenvar group, so a request for /elsewhere leaves it at 0
    // whatever the first layer does.
    CorsTest() {
        app_.Use(NewCors());
        Router api = app_.Group("/tenvar");
        api.Use([this](Context& c) {
            ++behind_first_layer_;
            return c.Next();
        });
        app_.Use(NewCors());
        api.Get("/books", [](Context& c) { return c.SendText(200, "books"); });
        api.Get("/broken", [](Context&) -> Status { return Fail(Error{"db down"}); });
    }

    Response Serve(std::string method, std::string target, HeaderList headers) {
        Context c(app_, Request{std::move(method), std::move(target), std::move(headers), ""});
        app_.Handle(c);
        return c.response();
    }

    App app_;
    // Serve does not reset this, so a test that reads it sets it to 0 before each request.
    int behind_first_layer_ = 0;
};

TEST_F(CorsTest, PreflightIsAnswered204AtOnceOnAnyPath) {
    for (const char* target : {"/tenvar/books", "/tenvar/nowhere", "/elsewhere"}) {
        SCOPED_TRACE(target);
        behind_first_layer_ = 0;
        Response r = Serve("OPTIONS", target,
                           {{"Origin", "https://a.example"},
                            {"Access-Control-Request-Method", "PUT"},
                            {"Access-Control-Request-Headers", "Authorization, Content-Type"}});
        EXPECT_EQ(r.status, 204);
        EXPECT_EQ(r.body, "");
        // This proves an early end for the two /tenvar targets, where the counter would otherwise
        // run.
        EXPECT_EQ(behind_first_layer_, 0);
        EXPECT_EQ(Header(r, "Vary"), "Access-Control-Request-Method, Access-Control-Request-Headers, Origin");
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(Header(r, "Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
        EXPECT_EQ(Header(r, "Access-Control-Allow-Headers"), "Authorization, Content-Type");
        EXPECT_EQ(CountHeader(r, "Access-Control-Allow-Credentials"), 0);
        EXPECT_EQ(CountHeader(r, "Access-Control-Max-Age"), 0);
    }
}

TEST_F(CorsTest, PreflightWithoutRequestedHeadersSendsNoAllowHeaders) {
    Response r = Serve("OPTIONS", "/tenvar/books", {{"Origin", "x"}, {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(CountHeader(r, "Access-Control-Allow-Headers"), 0);
}

TEST_F(CorsTest, OriginOnAnswersAndErrorsIsSentOnceByTwoLayers) {
    struct Case {
        const char* target;
        int status;
    };
    for (Case tc : {Case{"/tenvar/books", 200}, Case{"/tenvar/broken", 500}, Case{"/elsewhere", 404}}) {
        SCOPED_TRACE(tc.target);
        Response r =
            Serve("GET", tc.target, {{"Origin", "https://a.example"}, {"Access-Control-Request-Headers", "X-A"}});
        EXPECT_EQ(r.status, tc.status);
        // Both layers handle these requests, so a layer that appended instead of replacing would
        // give 2 here. The 500 and 404 cases also show that headers set on the way in survive the
        // error answer.
        EXPECT_EQ(CountHeader(r, "Access-Control-Allow-Origin"), 1);
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(CountHeader(r, "Access-Control-Allow-Headers"), 1);
        EXPECT_EQ(Header(r, "Access-Control-Allow-Headers"), "X-A");
        EXPECT_EQ(CountHeader(r, "Access-Control-Allow-Methods"), 0);
        EXPECT_EQ(CountHeader(r, "Vary"), 0);
    }
}

TEST_F(CorsTest, OptionsWithoutRequestMethodPassesOnWithVaryOnce) {
    // A null pointer leaves the header out, while "" sends it empty; both must count as no
    // preflight. The casts give the list one element type, which the loop needs to deduce it.
    for (const char* acrm : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        HeaderList headers = {{"Origin", "https://a.example"}};
        if (acrm) headers.emplace_back("Access-Control-Request-Method", acrm);
        behind_first_layer_ = 0;
        Response r = Serve("OPTIONS", "/tenvar/books", headers);
        EXPECT_EQ(behind_first_layer_, 1);
        // The path has a GET route but none for OPTIONS, so a request the layers pass on ends as
        // 405.
        EXPECT_EQ(r.status, 405);
        EXPECT_EQ(Header(r, "Vary"), "Origin");
        EXPECT_EQ(CountHeader(r, "Vary"), 1);
        EXPECT_EQ(CountHeader(r, "Access-Control-Allow-Origin"), 0);
    }
}

// An empty Origin must act like a missing one: even with a requested method present, the request
// is no preflight and reaches the router's 405.
TEST_F(CorsTest, NoOriginAddsNothing) {
    for (const char* origin : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        HeaderList headers = {{"Access-Control-Request-Method", "GET"}};
        if (origin) headers.emplace_back("Origin", origin);
        Response r = Serve("OPTIONS", "/tenvar/books", headers);
        EXPECT_EQ(r.status, 405);
        EXPECT_EQ(CountHeader(r, "Access-Control-Allow-Origin"), 0);
        EXPECT_EQ(CountHeader(r, "Vary"), 0);
    }
}

}  // namespace cors_test
}  // namespace tenvar::web
