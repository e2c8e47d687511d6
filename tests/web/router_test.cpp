/*
 * Covers the router from target to answer: path matching and parameters, 404 and 405 answers, the
 * walk through middleware and routes, error handling, and the request and response helpers of
 * Context. Most tests register small handlers that either answer with their own name or append it
 * to a vector, then call Serve and compare the body, status or order of names. Serve builds a new
 * Context for each request, so nothing carries over between requests except the App and the
 * vectors a test captures. Tests that reuse such a vector clear it before the next request.
 */
#include "web/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tenvar::web {
namespace router_test {

// The answer is returned by value, so it stays usable after the local Context is destroyed.
web::Response Serve(const App& app, std::string method, std::string target, HeaderList headers = {}) {
    Context c(app, Request{std::move(method), std::move(target), std::move(headers), ""});
    app.Handle(c);
    return c.response();
}

// Finds the first header whose name matches with exact case; "<absent>" tells a missing header
// from an empty one.
std::string Header(const Response& r, std::string_view name) {
    for (const auto& [key, value] : r.headers) {
        if (key == name) return std::string(value);
    }
    return "<absent>";
}

// Answers with the handler's name and the parameters it sees.
Handler Named(std::string name, std::vector<std::string> params = {}) {
    return [name = std::move(name), params = std::move(params)](Context& c) -> Status {
        // The body starts from a copy of the name because one handler may serve many requests.
        // Parameters follow in the order given to Named, so "two" with a and b answers "two a=One
        // b=Two".
        std::string body = name;
        for (const std::string& p : params) body += " " + p + "=" + std::string(c.Params(p));
        return c.SendText(200, body);
    };
}

class RoutingTest : public ::testing::Test {
  protected:
    // The patterns overlap on purpose. "/:id" is registered before "/name/:name" but covers one
    // segment only, so /tenvar/books/name/Dune still reaches the later route. "/Auth/Login" is
    // registered in mixed case to show that patterns are folded as well as requests, and "{id}" is
    // literal text, not a parameter.
    RoutingTest() {
        Router api = app_.Group("/tenvar");
        Router books = api.Group("/books");
        books.Get("/", Named("books"));
        books.Get("/:id", Named("book-by-id", {"id"}));
        books.Get("/name/:name", Named("book-by-name", {"name"}));
        api.Post("/Auth/Login", Named("login"));
        api.Get("/files/*", Named("files", {"*"}));
        api.Get("/plus/+", Named("plus", {"+"}));
        api.Get("/lit/{id}", Named("braces"));
        api.Get("/two/:a/and/:b", Named("two", {"a", "b"}));
        app_.Group("").Get("/", Named("root"));
    }
    App app_;
};

struct RouteCase {
    const char* method;
    const char* target;
    int status;
    const char* body;
};

TEST_F(RoutingTest, MatchesByFoldedPathAndBindsParamsAsSent) {
    // Matching ignores case, trailing slashes and the query, but parameters keep what was sent:
    // /TENVAR/BOOKS/XyZ/ binds id=XyZ, and Abc%20D stays undecoded. "*" accepts an empty rest
    // while "+" needs at least one character, so /tenvar/files matches and /tenvar/plus does not.
    // A named parameter cannot be empty either, which is why /tenvar/books/name/ falls back to
    // "/:id" with id=name.
    const RouteCase cases[] = {
        {"GET", "/tenvar/books", 200, "books"},
        {"GET", "/tenvar/books/", 200, "books"},
        {"GET", "/Tenvar/Books/", 200, "books"},
        {"GET", "/tenvar/books///", 200, "books"},
        {"GET", "/tenvar/books?x=1", 200, "books"},
        {"GET", "/tenvar/books/Abc%20D", 200, "book-by-id id=Abc%20D"},
        {"GET", "/TENVAR/BOOKS/XyZ/", 200, "book-by-id id=XyZ"},
        {"GET", "/tenvar/books/name/Dune", 200, "book-by-name name=Dune"},
        {"POST", "/tenvar/auth/login", 200, "login"},
        {"POST", "/TENVAR/AUTH/LOGIN/", 200, "login"},
        {"GET", "/tenvar/files", 200, "files *="},
        {"GET", "/tenvar/files/a/B/c", 200, "files *=a/B/c"},
        {"GET", "/tenvar/plus/x/Y", 200, "plus +=x/Y"},
        {"GET", "/tenvar/lit/{id}", 200, "braces"},
        {"GET", "/tenvar/two/One/and/Two", 200, "two a=One b=Two"},
        {"GET", "/", 200, "root"},
        // The absolute form of a target routes by its path.
        {"GET", "http://Example.com:8080/tenvar/books/XyZ?q=1", 200, "book-by-id id=XyZ"},
        {"GET", "HTTPS://example.com?q=/tenvar/books", 200, "root"},
        {"GET", "/tenvar/plus", 404, "Cannot GET /tenvar/plus"},
        {"GET", "/tenvar/lit/7", 404, "Cannot GET /tenvar/lit/7"},
        {"GET", "/tenvar/books/name", 200, "book-by-id id=name"},
        {"GET", "/tenvar/books/name/", 200, "book-by-id id=name"},
        {"GET", "/tenvar/books/a/b/c", 404, "Cannot GET /tenvar/books/a/b/c"},
        {"GET", "/tenvar/two/x/and/", 404, "Cannot GET /tenvar/two/x/and/"},
        {"GET", "/tenvar/two//and/y", 404, "Cannot GET /tenvar/two//and/y"},
    };
    for (const RouteCase& tc : cases) {
        SCOPED_TRACE(std::string(tc.method) + " " + tc.target);
        Response r = Serve(app_, tc.method, tc.target);
        EXPECT_EQ(r.status, tc.status);
        EXPECT_EQ(r.body, tc.body);
    }
}

// Get registers HEAD too. The handler still produces its text, so Content-Length is 5 for "books"
// although the body is dropped.
TEST_F(RoutingTest, HeadIsAnsweredByGetRouteWithoutBody) {
    Response r = Serve(app_, "HEAD", "/tenvar/books");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(Header(r, "Content-Length"), "5");  // the GET body's length
}

TEST_F(RoutingTest, WrongMethodGets405WithAllowInMethodOrder) {
    // A route for POST and one for GET/HEAD and DELETE and PUT on the same path.
    Router api = app_.Group("/tenvar");
    api.Delete("/books", Named("delete"));
    // "/books/" and "/books" are the same path, so this PUT must appear in Allow for a request
    // without the slash. It is registered after DELETE but listed before it, since Allow does not
    // follow registration order.
    api.Put("/books/", Named("put"));

    Response r = Serve(app_, "PATCH", "/tenvar/books");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "Method Not Allowed");
    EXPECT_EQ(Header(r, "Allow"), "GET, HEAD, PUT, DELETE");
    EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8");

    Response post = Serve(app_, "GET", "/tenvar/auth/login");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(Header(post, "Allow"), "POST");
}

// A path known only to middleware has no method to offer, so the answer is 404 rather than 405
// with an empty Allow.
TEST_F(RoutingTest, MiddlewareDoesNotCountForAllow) {
    app_.Group("/nothing").Use([](Context& c) { return c.Next(); });
    Response r = Serve(app_, "GET", "/nothing");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(Header(r, "Allow"), "<absent>");
}

TEST(HandlerCountTest, CountsEachRegistrationOnce) {
    App app;
    app.Use([](Context& c) { return c.Next(); });
    Router api = app.Group("/tenvar");
    api.Use([](Context& c) { return c.Next(); });
    api.Get("/books", Named("books"));  // GET and HEAD
    api.Post("/login", Named("login"));
    // One for each Use, two for Get (GET and HEAD) and one for Post: 1 + 1 + 2 + 1 = 5.
    EXPECT_EQ(app.HandlerCount(), 5u);
}

TEST(NotFoundTest, TextNamesMethodAndEscapedPathAsSent) {
    App app;
    struct Case {
        const char* method;
        const char* target;
        const char* body;
    };
    // The text shows the path without its query, in the case and with the trailing slash that were
    // sent. The characters & ' < > and the double quote become HTML entities, while percent
    // escapes are neither decoded nor changed. An absolute target is reduced to its path.
    const Case cases[] = {
        {"GET", "/elsewhere", "Cannot GET /elsewhere"},
        {"DELETE", "/Else/Where/?q=<b>", "Cannot DELETE /Else/Where/"},
        {"GET", "/a&b'c<d>e\"f", "Cannot GET /a&amp;b&#39;c&lt;d&gt;e&#34;f"},
        {"GET", "/%3Cscript%3E", "Cannot GET /%3Cscript%3E"},
        {"GET", "http://host:8080/Else/Where?q=1", "Cannot GET /Else/Where"},
    };
    for (const Case& tc : cases) {
        Response r = Serve(app, tc.method, tc.target);
        EXPECT_EQ(r.status, 404) << tc.target;
        EXPECT_EQ(r.body, tc.body);
        EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8");
    }
}

TEST(MiddlewareTest, GroupPrefixIsPlainPrefixAndAppWideMatchesAll) {
    App app;
    std::vector<std::string> seen;
    // The returned handlers hold a reference to seen, so the vector has to outlive the requests
    // served by the app.
    auto mark = [&seen](std::string name) {
        return [&seen, name](Context& c) {
            seen.push_back(name);
            return c.Next();
        };
    };
    app.Use(mark("app"));
    app.Group("/tenvar").Use(mark("tenvar"));
    app.Group("/tenvar/auth").Use(mark("auth"));

    struct Case {
        const char* target;
        std::vector<std::string> seen;
    };
    // Group prefixes are compared as folded text with no segment boundary. "/tenvarx" therefore
    // runs the "/tenvar" middleware, and "/tenvar/authx" runs the "/tenvar/auth" one. A guard on a
    // group also runs for such neighbouring paths.
    const Case cases[] = {
        {"/tenvarx", {"app", "tenvar"}},
        {"/TENVAR/Auth/login", {"app", "tenvar", "auth"}},
        {"/tenvar/authx", {"app", "tenvar", "auth"}},
        {"/tenva", {"app"}},
        {"/elsewhere", {"app"}},
    };
    for (const Case& tc : cases) {
        seen.clear();
        Response r = Serve(app, "OPTIONS", tc.target);
        EXPECT_EQ(seen, tc.seen) << tc.target;
        EXPECT_EQ(r.status, 404);
    }
}

// Every part of the chain reads the same path from a target: a target the
// server does not route reaches no middleware and no route, and the asterisk
// form reaches only what stands for every path.
TEST(TargetFormTest, MiddlewareAndRoutesSeeOneRoutingPath) {
    App app;
    std::vector<std::string> seen;
    auto mark = [&seen](std::string name) {
        return [&seen, name](Context& c) {
            seen.push_back(name);
            return c.Next();
        };
    };
    app.Use(mark("app"));
    // The guard answers without calling Next, so the book route behind it is never reached. If a
    // target were matched to the route by one path and to the guard by another, "book" would show
    // in the body instead of the 401.
    app.Group("/tenvar").Use([&seen](Context& c) -> Status {
        seen.push_back("guard");
        return c.Error(401, "Missing JWT token");
    });
    app.Group("/tenvar").Get("/books/:id", Named("book", {"id"}));
    app.Group("").Get("/*", Named("anything", {"*"}));
    // This route fits any OPTIONS path that begins with a slash. The 404 expected for "OPTIONS *"
    // shows that the asterisk is not treated as such a path.
    app.Group("").Add("OPTIONS", "/*", Named("options"));

    struct Case {
        const char* method;
        const char* target;
        std::vector<std::string> seen;
        int status;
        const char* body;
    };
    // An empty seen list together with 400 means the target was refused before the app-wide
    // middleware ran. "*" is refused for GET but accepted for OPTIONS, where it meets the app-wide
    // middleware and nothing else.
    const Case cases[] = {
        {"GET", "tenvar/books/1", {}, 400, "Bad Request: invalid target"},
        {"GET", "tenvar/articles/username/bob", {}, 400, "Bad Request: invalid target"},
        {"GET", "*", {}, 400, "Bad Request: invalid target"},
        {"GET", "ftp://host/tenvar/books/1", {}, 400, "Bad Request: invalid target"},
        {"GET", "/tenvar/books/1", {"app", "guard"}, 401, R"({"error":"Missing JWT token"})"},
        {"GET", "http://host/tenvar/books/1", {"app", "guard"}, 401, R"({"error":"Missing JWT token"})"},
        {"GET", "HTTP://host/TENVAR/books/1/", {"app", "guard"}, 401, R"({"error":"Missing JWT token"})"},
        {"GET", "https://host:1/tenvar/books/1?x", {"app", "guard"}, 401, R"({"error":"Missing JWT token"})"},
        {"GET", "http://host/elsewhere", {"app"}, 200, "anything *=elsewhere"},
        {"OPTIONS", "*", {"app"}, 404, "Cannot OPTIONS *"},
    };
    for (const Case& tc : cases) {
        seen.clear();
        Response r = Serve(app, tc.method, tc.target);
        EXPECT_EQ(seen, tc.seen) << tc.method << " " << tc.target;
        EXPECT_EQ(r.status, tc.status) << tc.method << " " << tc.target;
        EXPECT_EQ(r.body, tc.body) << tc.method << " " << tc.target;
    }
    for (const char* target : {"tenvar/books/1", "*"}) {
        Context c(app, Request{"OPTIONS", target, {}, ""});
        EXPECT_FALSE(app.HasRoute(c)) << target;
    }
}

TEST(TargetFormTest, ContextReadsPathAndQueryOfTheAbsoluteForm) {
    App app;
    Context c(app, Request{"GET", "HTTP://Host:80/Tenvar/Articles/Search/?query=a+b&x=%2F", {}, ""});
    // Path keeps the case and the trailing slash for display, while RoutingPath is the folded form
    // without the slash that matching uses. OriginalURL stays exactly as sent.
    EXPECT_EQ(c.Path(), "/Tenvar/Articles/Search/");
    EXPECT_EQ(c.RoutingPath(), "/tenvar/articles/search");
    EXPECT_EQ(c.Query("query"), "a b");
    EXPECT_EQ(c.Query("x"), "/");
    EXPECT_EQ(c.OriginalURL(), "HTTP://Host:80/Tenvar/Articles/Search/?query=a+b&x=%2F");

    // The query follows the host directly here, so the path is empty and must read as "/".
    Context root(app, Request{"GET", "http://host?query=z", {}, ""});
    EXPECT_EQ(root.Path(), "/");
    EXPECT_EQ(root.Query("query"), "z");
}

TEST(MiddlewareTest, NextWalksInRegistrationOrderAndHandsBackErrors) {
    App app;
    std::vector<std::string> trace;
    // Next returns once the rest of the chain has finished, so code after it runs on the way out
    // and sees the error before it has become an answer. Returning s passes that error on.
    app.Use([&trace](Context& c) {
        trace.push_back("first in");
        Status s = c.Next();
        trace.push_back(s ? "first out ok" : "first out " + s.error().text);
        return s;
    });
    app.Group("/a").Get("/b", [&trace](Context&) -> Status {
        trace.push_back("route");
        // Status 0 stands for an error without an HTTP status of its own; the answer is then 500.
        return Fail(Error{"boom", 0});
    });
    app.Use([&trace](Context& c) {
        trace.push_back("late middleware");
        return c.Next();
    });

    Response r = Serve(app, "GET", "/a/b");
    // The route does not call Next, so the middleware registered after it stays out of the trace.
    // For /a/c no route matches, that middleware does run, and the 404 comes back through Next as
    // an error like any other.
    EXPECT_EQ(trace, (std::vector<std::string>{"first in", "route", "first out boom"}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "boom");

    trace.clear();
    r = Serve(app, "GET", "/a/c");
    EXPECT_EQ(trace, (std::vector<std::string>{"first in", "late middleware", "first out Cannot GET /a/c"}));
    EXPECT_EQ(r.status, 404);
}

TEST(MiddlewareTest, SamePathSameKindAppendsHandlers) {
    App app;
    Router g = app.Group("/x");
    std::vector<std::string> trace;
    g.Use([&trace](Context& c) {
        trace.push_back("m1");
        return c.Next();
    });
    g.Use([&trace](Context& c) {
        trace.push_back("m2");
        return c.Next();
    });
    // A second Post on the same path adds a handler instead of replacing the first. The first one
    // has to call Next for the second to run, and the answer comes from the second.
    g.Post("/", [&trace](Context& c) {
        trace.push_back("r1");
        return c.Next();
    });
    g.Post("/", [&trace](Context& c) {
        trace.push_back("r2");
        return c.SendText(201, "done");
    });
    Response r = Serve(app, "POST", "/x");
    EXPECT_EQ(trace, (std::vector<std::string>{"m1", "m2", "r1", "r2"}));
    EXPECT_EQ(r.status, 201);
}

TEST(DefaultErrorHandlerTest, UsesErrorStatusAndKeepsEarlierHeaders) {
    App app;
    // Both headers are set before the failure. The error answer replaces Content-Type, because its
    // body is plain text, but must leave the other header in place.
    app.Use([](Context& c) {
        c.Set("Access-Control-Allow-Origin", "*");
        c.Set("Content-Type", "application/json");
        return c.Next();
    });
    app.Group("").Get("/http", [](Context&) -> Status { return Fail(Error::Http(422, "Unprocessable Entity")); });
    app.Group("").Get("/plain", [](Context&) -> Status { return Fail(Error{"db down"}); });
    // An exception is turned into a 500 with a general text; its own message "oops" must not reach
    // the client, unlike the text of a returned Error.
    app.Group("").Get("/throws", [](Context&) -> Status { throw std::runtime_error("oops"); });

    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/http", 422, "Unprocessable Entity"},
        {"/plain", 500, "db down"},
        {"/throws", 500, "Internal Server Error"},
    };
    for (const Case& tc : cases) {
        Response r = Serve(app, "GET", tc.target);
        EXPECT_EQ(r.status, tc.status) << tc.target;
        EXPECT_EQ(r.body, tc.body);
        EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), "*");
    }
}

TEST(ContextTest, QueryHeadersAndVary) {
    App app;
    // The query is split before it is decoded, so "a+b%26c" stays one value and reads "a b&c". The
    // first of two equal keys wins, keys are decoded too ("k%20y"), and the incomplete escape "%2"
    // is kept as it stands. A missing key and an empty value both read as "".
    Context c(app, Request{"GET", "/p/x?q=a+b%26c&q=second&empty=&k%20y=v%2", {{"X-Thing", "value"}}, ""});
    EXPECT_EQ(c.Path(), "/p/x");
    EXPECT_EQ(c.Query("q"), "a b&c");
    EXPECT_EQ(c.Query("empty"), "");
    EXPECT_EQ(c.Query("k y"), "v%2");
    EXPECT_EQ(c.Query("missing"), "");
    EXPECT_EQ(c.Get("x-thing"), "value");
    EXPECT_EQ(c.Get("X-Other"), "");

    c.Set("X-A", "1");
    // Header names are compared without case, so this replaces the value of X-A and the list keeps
    // one entry.
    c.Set("x-a", "2");
    EXPECT_EQ(c.GetResponseHeader("X-A"), "2");
    EXPECT_EQ(c.response().headers.size(), 1u);

    c.Vary("Origin");
    c.Vary("Accept");
    // Vary appends to the existing list, but a name already present in another case is not added
    // again.
    c.Vary("origin");
    EXPECT_EQ(c.GetResponseHeader("Vary"), "Origin, Accept");

    ASSERT_TRUE(c.JSON(R"({"a":1})"));
    EXPECT_EQ(c.GetResponseHeader("Content-Type"), "application/json");
    EXPECT_EQ(c.StatusCode(), 200);
}

}  // namespace router_test
}  // namespace tenvar::web
