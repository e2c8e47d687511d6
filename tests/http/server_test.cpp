/*
 * Drives the server over real loopback connections and checks what a client sees on the wire. The
 * fixture puts a counting middleware in front of a few routes, listens on a free port and starts
 * the server, in that order, since the port is known only after listening. Many tests write raw
 * request bytes and read one answer at a time, so a byte too many or too few shows up as a broken
 * next answer on that connection. Two tests build their own server: one to hold a handler open
 * during Stop, one to collide on a port.
 */
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/http_client.hpp"

namespace tenvar::http {
namespace server_test {

using testing::HttpClient;
using testing::HttpResponse;
using web::App;
using web::Context;
using web::Router;

// Larger than a socket's send buffer, and no two neighbouring kilobytes alike.
std::string BigBody() {
    std::string body;
    // The text is 0,1,2 and so on until it reaches 6 MiB. It comes out the same on each call, so a
    // test can build it again to compare with what arrived.
    for (int i = 0; body.size() < (6u << 20); ++i) body += std::to_string(i) + ',';
    return body;
}

// A small app on an ephemeral loopback port.
class ServerTest : public ::testing::Test {
  protected:
    ServerTest() {
        // Counts the requests that get as far as the app, which is how the refusal test tells that
        // an answer came from the server itself. It has to pass on to Next, or no route would run.
        app_.Use([this](Context& c) {
            ++middleware_runs_;
            return c.Next();
        });
        Router r = app_.Group("");
        r.Get("/hello", [](Context& c) {
            c.SendString("hello");
            return Status{};
        });
        r.Post("/echo", [](Context& c) { return c.SendText(200, std::string(c.Body())); });
        r.Get("/json", [](Context& c) { return c.JSON(R"({"n":1})"); });
        r.Get("/path/:id", [](Context& c) { return c.SendText(200, std::string(c.Params("id"))); });
        r.Get("/big", [](Context& c) { return c.SendText(200, BigBody()); });
        ServerOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.workers = 4;
        options.io_threads = 2;
        options.banner = false;
        server_ = std::make_unique<Server>(app_, options);
        Status listening = server_->Listen();
        EXPECT_TRUE(listening) << listening.error().text;
        server_->Start();
    }
    // Stops the server while the app and the counter still exist, as its threads run handlers that
    // use both.
    ~ServerTest() override { server_->Stop(); }

    uint16_t Port() const { return server_->Port(); }

    App app_;
    // Atomic because the server's threads count while the test's thread reads and resets it.
    std::atomic<int> middleware_runs_{0};
    std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, AnswersWithDateDefaultTypeAndNoServerOrEtag) {
    HttpClient client(Port());
    HttpResponse r = client.Request("GET", "/hello");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    // The handler for /hello sets no type, so this is the default; JSON replaces it with its own
    // below.
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("Content-Length"), "5");
    EXPECT_EQ(r.CountHeader("Date"), 1);
    EXPECT_NE(r.Header("Date").find(" GMT"), std::string::npos);
    EXPECT_EQ(r.CountHeader("Server"), 0);
    EXPECT_EQ(r.CountHeader("ETag"), 0);

    HttpResponse json = client.Request("GET", "/json");
    EXPECT_EQ(json.Header("Content-Type"), "application/json");
    EXPECT_EQ(json.body, R"({"n":1})");
}

TEST_F(ServerTest, HeadAnswersGetHeadersWithoutBody) {
    HttpClient client(Port());
    HttpResponse head = client.Request("HEAD", "/hello");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // Only GET is registered for /hello, so its handler serves HEAD as well, and the length is
    // that of the body left out. Were the five bytes sent after all, the client would take them
    // for the start of the next answer.
    EXPECT_EQ(head.Header("Content-Length"), "5");
    // The connection is still in step: the next answer is the GET's.
    HttpResponse get = client.Request("GET", "/hello");
    EXPECT_EQ(get.body, "hello");
}

TEST_F(ServerTest, KeepAliveServesManyRequestsOnOneConnection) {
    HttpClient client(Port());
    // One request is sent ahead of the loop and another at the end of each pass, so every pass
    // begins with an answer on its way. That makes 11 requests for 5 passes, and the last answer
    // is read after the loop.
    ASSERT_TRUE(client.SendRaw("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (int i = 0; i < 5; ++i) {
        std::optional<HttpResponse> r = client.ReadResponse();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "hello");
        EXPECT_EQ(r->CountHeader("Connection"), 0);
        ASSERT_TRUE(client.SendRaw("GET /path/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        r = client.ReadResponse();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, std::to_string(i));
        ASSERT_TRUE(client.SendRaw("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    EXPECT_TRUE(client.ReadResponse());
}

TEST_F(ServerTest, ConnectionCloseAndHttp10AreHonoured) {
    // The second request closes without asking to: HTTP/1.0 does not keep a connection open by
    // default. Each case needs a new client because its connection ends.
    const char* requests[] = {
        "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /hello HTTP/1.0\r\n\r\n",
    };
    for (const char* raw : requests) {
        HttpClient client(Port());
        ASSERT_TRUE(client.SendRaw(raw));
        std::optional<HttpResponse> r = client.ReadResponse();
        ASSERT_TRUE(r) << raw;
        EXPECT_EQ(r->body, "hello");
        EXPECT_EQ(r->Header("Connection"), "close");
        EXPECT_TRUE(client.ServerClosed()) << raw;
    }
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    HttpClient client(Port());
    std::string batch;
    for (int i = 0; i < 20; ++i) {
        // The inner to_string gives the body and its size the length: one byte for 7, two for 12.
        // A wrong length would shift the start of each later request in the batch.
        batch += "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(std::to_string(i).size()) +
                 "\r\n\r\n" + std::to_string(i);
        batch += "GET /path/p" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    ASSERT_TRUE(client.SendRaw(batch));
    // Forty requests went out in one write, and several workers may run their handlers, but the
    // answers must still alternate in the order sent.
    for (int i = 0; i < 20; ++i) {
        std::optional<HttpResponse> echo = client.ReadResponse();
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->body, std::to_string(i));
        std::optional<HttpResponse> path = client.ReadResponse();
        ASSERT_TRUE(path);
        EXPECT_EQ(path->body, "p" + std::to_string(i));
    }
}

TEST_F(ServerTest, RequestSplitAtEveryOffsetAnswersTheSame) {
    const std::string raw =
        "POST /echo?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long-Header: abcdefghij\r\n"
        "Content-Length: 11\r\n\r\nhello world";
    HttpClient whole(Port());
    ASSERT_TRUE(whole.SendRaw(raw));
    std::optional<HttpResponse> expected = whole.ReadResponse();
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->body, "hello world");

    HttpClient client(Port());
    // The cut runs from 1 to one byte short of the end, so neither part is empty. The same
    // connection carries all the cuts, and a byte left over from one would spoil the next. The two
    // sends may still reach the server in a single read.
    for (std::size_t cut = 1; cut < raw.size(); ++cut) {
        ASSERT_TRUE(client.SendRaw(raw.substr(0, cut)));
        ASSERT_TRUE(client.SendRaw(raw.substr(cut)));
        std::optional<HttpResponse> r = client.ReadResponse();
        ASSERT_TRUE(r) << "cut at " << cut;
        EXPECT_EQ(r->status, expected->status) << "cut at " << cut;
        EXPECT_EQ(r->body, expected->body) << "cut at " << cut;
    }
}

TEST_F(ServerTest, ChunkedBodyIsRead) {
    HttpClient client(Port());
    // Chunks of 5 and 6 bytes join into the 11 of the echoed body, without their size lines; the
    // zero chunk ends it.
    ASSERT_TRUE(client.SendRaw(
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"));
    std::optional<HttpResponse> r = client.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello world");
}

struct RefusalCase {
    const char* name;
    std::string raw;
    int status;
    std::string body;  // "" to accept any parser message
    // After an unknown method the end of the request is still known, so the connection can serve
    // the next one. In the other cases the server cannot tell where the next request would start,
    // or would have to read past what it refuses, so it closes.
    bool closes;
};

TEST_F(ServerTest, RefusesBadRequestsBeforeAnyMiddleware) {
    // The third size case has 2000 bytes of query and 2100 of header value, each within 4096 but
    // over it together, so the limit covers the request line and headers as one. The declared body
    // is 4 MiB plus one byte and is refused without any of it being sent. Content-Length next to
    // chunked gives two answers to where the body ends, so it is refused as well.
    const RefusalCase cases[] = {
        {"unknown method", "FOO /hello HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Invalid http method", false},
        {"lower-case method", "get /hello HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Invalid http method", false},
        {"headers over 4096 bytes", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4100, 'a') + "\r\n\r\n",
         431, "Request Header Fields Too Large", true},
        {"request line over 4096 bytes", "GET /" + std::string(4200, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431,
         "Request Header Fields Too Large", true},
        {"request line and headers together over 4096 bytes",
         "GET /hello?" + std::string(2000, 'q') + " HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2100, 'a') +
             "\r\n\r\n",
         431, "Request Header Fields Too Large", true},
        {"declared body over 4 MiB", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n", 413,
         "Request Entity Too Large", true},
        {"garbage", "\x01\x02 not http at all\r\n\r\n", 400, "", true},
        {"bad version", "GET /hello HTTP/9\r\nHost: x\r\n\r\n", 400, "", true},
        {"transfer-encoding not ending in chunked",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 400, "", true},
        {"transfer-encoding gzip", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400, "", true},
        {"content-length with chunked",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, "",
         true},
    };
    for (const RefusalCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Reset for each case, because the follow-up request after a refusal that keeps the
        // connection does run the middleware.
        middleware_runs_ = 0;
        HttpClient client(Port());
        ASSERT_TRUE(client.SendRaw(tc.raw));
        std::optional<HttpResponse> r = client.ReadResponse();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, tc.status);
        if (!tc.body.empty()) {
            EXPECT_EQ(r->body, tc.body);
        }
        // Where the exact message is left open, there must still be one.
        EXPECT_FALSE(r->body.empty());
        EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(middleware_runs_, 0);
        if (tc.closes) {
            EXPECT_TRUE(client.ServerClosed());
        } else {
            ASSERT_TRUE(client.SendRaw("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
            std::optional<HttpResponse> next = client.ReadResponse();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body, "hello");
        }
    }
}

// The request line and the headers, up to the blank line that ends them, in
// exactly `size` bytes.
std::string HeaderOfSize(std::size_t size) {
    const std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    // The 4 is the two line breaks at the end. The text before the padding is 37 bytes, so a size
    // of 4096 gets 4055 of padding. A size below 41 would wrap around, as the subtraction is
    // unsigned.
    return head + std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
}

TEST_F(ServerTest, HeaderOfExactly4096BytesIsAcceptedAndOneMoreIsNot) {
    HttpClient fits(Port());
    ASSERT_TRUE(fits.SendRaw(HeaderOfSize(4096)));
    std::optional<HttpResponse> r = fits.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");

    HttpClient over(Port());
    ASSERT_TRUE(over.SendRaw(HeaderOfSize(4097)));
    r = over.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    EXPECT_TRUE(over.ServerClosed());
}

TEST_F(ServerTest, BodyAtTheLimitIsAccepted) {
    HttpClient client(Port());
    // Exactly 4194304 bytes, the largest body taken; the refusal cases declare one more and get a
    // 413.
    std::string body(4u << 20, 'x');
    HttpResponse r = client.Request("POST", "/echo", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), body.size());
}

TEST_F(ServerTest, LargeAnswerToASlowReaderArrivesWholeAndTheConnectionGoesOn) {
    HttpClient client(Port());
    ASSERT_TRUE(client.SendRaw("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Not reading for a while fills the socket: the rest of the answer must
    // wait for the reader rather than be lost or block anything else.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    HttpClient other(Port());
    EXPECT_EQ(other.Request("GET", "/hello").body, "hello");
    std::optional<HttpResponse> big = client.ReadResponse();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 200);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 6 MiB strings on a mismatch.
    EXPECT_TRUE(big->body == BigBody());
    EXPECT_EQ(client.Request("GET", "/hello").body, "hello");
}

TEST_F(ServerTest, ChunkedBodyOverTheLimitIs413) {
    HttpClient client(Port());
    std::string raw = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string chunk(1 << 20, 'y');
    // The size 100000 is hexadecimal, so each chunk is 1 MiB and five of them pass the 4 MiB
    // limit. No length is declared, so the server can find out only while the chunks arrive.
    for (int i = 0; i < 5; ++i) raw += "100000\r\n" + chunk + "\r\n";
    raw += "0\r\n\r\n";
    client.SendRaw(raw);  // the server may close before it has all of it
    std::optional<HttpResponse> r = client.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->body, "Request Entity Too Large");
}

TEST_F(ServerTest, StopLetsAnswersInFlightFinish) {
    // The two flags hold the handler at a known point: entered tells the test that the request is
    // being handled, and release lets it answer. They are declared before the server, so they
    // outlive the threads that use them.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    // A second app whose handler waits for the test to stop the server.
    App slow;
    slow.Group("").Get("/slow", [&entered, &release](Context& c) {
        entered = true;
        while (!release.load()) std::this_thread::yield();
        return c.SendText(200, "late");
    });
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.banner = false;
    Server server(slow, options);
    ASSERT_TRUE(server.Listen());
    server.Start();
    HttpClient client(server.Port());
    ASSERT_TRUE(client.SendRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    while (!entered.load()) std::this_thread::yield();
    // Stop runs on a thread of its own because it may wait for the handler, which in turn waits
    // for release; called here, it would keep the next line from being reached.
    std::thread stopper([&server] { server.Stop(); });
    release = true;
    std::optional<HttpResponse> r = client.ReadResponse();
    // Joined before the assertion: a failing ASSERT returns at once, and destroying a thread that
    // is still joinable ends the whole program.
    stopper.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "late");
}

TEST(ServerListenTest, BusyPortIsReportedWithAddress) {
    App app;
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.banner = false;
    Server first(app, options);
    ASSERT_TRUE(first.Listen());
    // The first server's port is known only after it listens, and it keeps that port for as long
    // as it lives, so the second one must find it busy.
    options.port = first.Port();
    Server second(app, options);
    Status s = second.Listen();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text.rfind("listen tcp 127.0.0.1:" + std::to_string(first.Port()) + ": ", 0), 0u)
        << s.error().text;
}

}  // namespace server_test
}  // namespace tenvar::http
