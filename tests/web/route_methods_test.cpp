/*
 * Checks that asking App::HasRoute before App::Handle changes nothing about the answer or the
 * handlers that run, and that 405, 404 and the Allow header come out right when routes of several
 * methods overlap. The fixture's handlers write their names to a shared trace, and Serve returns
 * that trace with the answer. Each table row is served twice, once with the question and once
 * without, and the two results are compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/router.hpp"

namespace tenvar::web {
namespace route_methods_test {

std::string Header(const Response& r, std::string_view name) {
    for (const auto& [key, value] : r.headers) {
        if (key == name) return std::string(value);
    }
    return "<absent>";
}

// Middleware and routes interleaved, literal paths and patterns sharing
// requests across methods; every handler leaves its name in the trace.
class RouteMethodsTest : public ::testing::Test {
  protected:
    // Handlers run in registration order, and Answer does not call Next. GET /api/items therefore
    // leaves "app", "list" and stops before "api-early", which was registered after that route.
    RouteMethodsTest() {
        app_.Use(Traced("app"));
        Router api = app_.Group("/api");
        api.Get("/items", Answer("list"));
        api.Use(Traced("api-early"));
        api.Post("/items/create", Answer("create"));
        api.Put("/items/:id", Answer("put-item"));
        api.Delete("/items/:id/*", Answer("delete-rest"));
        api.Use(Traced("api-late"));
        api.Patch("/items/:id/flag", Answer("flag"));
        app_.Group("/api/items").Use(Traced("items-last"));
    }

    // The handlers capture the fixture itself and write to its trace_, so they may run only while
    // the fixture lives.
    Handler Traced(std::string name) {
        return [this, name = std::move(name)](Context& c) {
            trace_.push_back(name);
            return c.Next();
        };
    }
    Handler Answer(std::string name) {
        return [this, name = std::move(name)](Context& c) {
            trace_.push_back(name);
            return c.SendText(200, name);
        };
    }

    struct Outcome {
        bool has_route;
        Response response;
        std::vector<std::string> trace;
    };

    // As the server serves a request (asking first whether a route stands
    // for it), or as a caller that only handles it.
    Outcome Serve(std::string method, std::string target, bool ask_first) {
        // Without this the trace would still hold the names from the previous request.
        trace_.clear();
        Context c(app_, Request{std::move(method), std::move(target), {}, ""});
        // When not asked, has_route is just false and says nothing about the routes, so the tests
        // read it only from runs that asked.
        bool has_route = ask_first ? app_.HasRoute(c) : false;
        app_.Handle(c);
        return Outcome{has_route, c.response(), trace_};
    }

    App app_;
    std::vector<std::string> trace_;
};

TEST_F(RouteMethodsTest, AnswersAndWalksAlikeWhetherTheRouteWasAskedForFirst) {
    struct Case {
        const char* method;
        const char* target;
        bool has_route;
        int status;
        const char* allow;
    };
    const Case cases[] = {
        {"GET", "/api/items", true, 200, "<absent>"},
        {"HEAD", "/API/Items/", true, 200, "<absent>"},
        {"DELETE", "/api/items", false, 405, "GET, HEAD"},
        // The literal route of one method and the patterns of others match
        // (a trailing wildcard matches an empty rest).
        {"GET", "/api/items/create", false, 405, "POST, PUT, DELETE"},
        {"POST", "/api/items/7", false, 405, "PUT, DELETE"},
        {"PUT", "/api/items/7", true, 200, "<absent>"},
        {"GET", "/api/items/7/flag", false, 405, "DELETE, PATCH"},
        {"DELETE", "/api/items/7/flag", true, 200, "<absent>"},
        {"GET", "/api/nothing", false, 404, "<absent>"},
        {"OPTIONS", "/elsewhere", false, 404, "<absent>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.target);
        Outcome asked = Serve(k.method, k.target, true);
        Outcome handled = Serve(k.method, k.target, false);
        EXPECT_EQ(asked.has_route, k.has_route);
        EXPECT_EQ(asked.response.status, k.status);
        EXPECT_EQ(Header(asked.response, "Allow"), k.allow);
        EXPECT_EQ(asked.response.body, handled.response.body);
        EXPECT_EQ(asked.response.headers, handled.response.headers);
        // HasRoute gets the same context that Handle then walks, so a lookup that moved the
        // position in the chain would show up here as skipped or repeated names.
        EXPECT_EQ(asked.trace, handled.trace);
    }
}

TEST_F(RouteMethodsTest, RequestWithoutRouteStillMeetsEveryMiddlewareInOrder) {
    Outcome r = Serve("GET", "/api/items/7/flag", true);
    EXPECT_FALSE(r.has_route);
    // No route ends this walk, so it also reaches the middleware registered after the routes;
    // "items-last" matches because /api/items is a prefix of the path.
    EXPECT_EQ(r.trace, (std::vector<std::string>{"app", "api-early", "api-late", "items-last"}));
    EXPECT_EQ(r.response.body, "Method Not Allowed");
}

TEST_F(RouteMethodsTest, RoutesRegisteredAfterAnAnswerAreSeen) {
    // The table is built as routes come: a route added later counts at once.
    EXPECT_EQ(Header(Serve("PUT", "/api/items", true).response, "Allow"), "GET, HEAD");
    // A second Group call with the same prefix adds to the same app, so the path that gave 405
    // above now has a PUT route.
    app_.Group("/api").Put("/items", Answer("put-all"));
    Outcome r = Serve("PUT", "/api/items", true);
    EXPECT_TRUE(r.has_route);
    EXPECT_EQ(r.response.body, "put-all");
    EXPECT_EQ(Header(Serve("PATCH", "/api/items", true).response, "Allow"), "GET, HEAD, PUT");
}

}  // namespace route_methods_test
}  // namespace tenvar::web
