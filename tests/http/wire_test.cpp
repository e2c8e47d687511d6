/*
 * Compares whole serialised HTTP answers, byte for byte, with the text expected on the wire.
 * Serialize is run over a table of responses and framings, and PlainAnswer and ChunkSizeLine are
 * checked on their own. The Date line changes with the clock, so WithoutDate checks its form and
 * cuts it out before the comparison.
 */
#include "http/detail/wire.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tenvar::http::detail {
namespace wire_test {

// The serialised answer with its Date line taken out, after checking its form.
std::string WithoutDate(const std::string& bytes) {
    static const std::regex kDate("\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
    std::smatch date;
    EXPECT_TRUE(std::regex_search(bytes, date, kDate)) << bytes;
    // The pattern takes in the line breaks on both sides of the Date line, so one is put back to
    // keep its neighbours apart. Only the first match goes; a second Date line would stay and fail
    // the comparison.
    return std::regex_replace(bytes, kDate, "\r\n", std::regex_constants::format_first_only);
}

TEST(WireTest, SerialisesEachFraming) {
    struct Case {
        const char* name;
        web::Response response;
        bool close;
        Framing framing;
        // Given as 0 except in the spooled case, where the body is not part of the response and
        // its length must come from the caller. The whole framing counts the body instead, as in 5
        // for "hello".
        std::uint64_t length;
        const char* expected;
    };
    // Each response is a status, its headers and its body. Content-Length depends on the case: a
    // length already set is kept for the empty HEAD body, yet a 204 loses its length, its type and
    // its body. The chunked and spooled cases have a body of "ignored" to show that it is left out
    // of the output.
    const Case cases[] = {
        {"whole, default type",
         {200, {}, "hello"},
         false,
         Framing::kWhole,
         0,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\nhello"},
        {"own Date and Connection dropped, close announced",
         {404, {{"date", "x"}, {"Connection", "keep-alive"}, {"Content-Type", "application/json"}}, "{}"},
         true,
         Framing::kWhole,
         0,
         "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\n{}"},
        {"a HEAD answer keeps its GET length",
         {200, {{"Content-Length", "12"}}, ""},
         false,
         Framing::kWhole,
         0,
         "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"},
        {"no body, no type, no length",
         {204, {{"Content-Length", "3"}}, "abc"},
         false,
         Framing::kWhole,
         0,
         "HTTP/1.1 204 No Content\r\n\r\n"},
        {"chunked: the head alone",
         {200, {}, "ignored"},
         false,
         Framing::kChunked,
         0,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"spooled: the head with the length given",
         {200, {}, "ignored"},
         true,
         Framing::kSpooled,
         1234567,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 1234567\r\nConnection: "
         "close\r\n\r\n"},
        {"a status without a reason",
         {299, {}, ""},
         false,
         Framing::kWhole,
         0,
         "HTTP/1.1 299 Unknown Status Code\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
         "0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutDate(Serialize(c.response, c.close, c.framing, c.length)), c.expected) << c.name;
    }
}

TEST(WireTest, ChunkSizeLinesAreHex) {
    EXPECT_EQ(ChunkSizeLine(0), "0\r\n");
    // The size is in lower-case hex without padding: 255 is ff, and 2^20 below is a 1 with five
    // zeros. Size 0 is the line that starts the last chunk of a chunked body.
    EXPECT_EQ(ChunkSizeLine(255), "ff\r\n");
    EXPECT_EQ(ChunkSizeLine(std::size_t{1} << 20), "100000\r\n");
}

TEST(WireTest, PlainAnswerAddsItsTypeAfterTheExtraHeaders) {
    // The text becomes the body, and its 19 characters give the Content-Length. The extra header
    // comes before the type, and `true` adds the closing Connection line.
    EXPECT_EQ(WithoutDate(PlainAnswer(503, "Service Unavailable", true, kDefaultContentType, {{"Retry-After", "1"}})),
              "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nContent-Length: 19\r\nConnection: close\r\n\r\nService Unavailable");
}

}  // namespace wire_test
}  // namespace tenvar::http::detail
