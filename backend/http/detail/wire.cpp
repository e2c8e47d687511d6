// Answers as bytes on the wire. Beast only names the reason phrases here.
#include "http/detail/wire.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <ctime>
#include <ostream>  // Beast 1.74's status header uses it without including it
#include <utility>

#include "codec/text.hpp"

namespace tenvar::http::detail {

namespace beast = boost::beast;

namespace {

// "Mon, 02 Jan 2006 15:04:05 GMT", formatted once per second per I/O thread.
std::string_view HttpDate() {
    // Each I/O thread has its own cache, so no lock is needed. The -1 start differs from the
    // current time, so a thread's first call always formats.
    thread_local std::time_t cached_second = -1;
    thread_local char cached[64];
    thread_local std::size_t cached_len = 0;
    std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        cached_len = std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached_second = now;
    }
    // The view points into this thread's buffer, which a later call may overwrite, so the caller
    // must copy it at once, as Serialize does.
    return {cached, cached_len};
}

// HTTP gives 1xx, 204 and 304 answers no body; Serialize then also leaves out the default type and
// the length.
bool BodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

}  // namespace

std::string Serialize(const web::Response& response, bool close, Framing framing, std::uint64_t length) {
    std::string out;
    out.reserve(160 + response.body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    beast::string_view beast_reason = beast::http::obsolete_reason(static_cast<beast::http::status>(response.status));
    std::string_view reason(beast_reason.data(), beast_reason.size());
    out += reason == "<unknown-status>" ? std::string_view("Unknown Status Code") : reason;
    out += "\r\nDate: ";
    out += HttpDate();
    out += "\r\n";
    bool has_type = false;
    bool has_length = false;
    for (const auto& [name, value] : response.headers) {
        // Serialize writes these two itself, so a handler's own would go out twice.
        if (codec::EqualsIgnoreCase(name, "Date") || codec::EqualsIgnoreCase(name, "Connection")) continue;
        if (codec::EqualsIgnoreCase(name, "Content-Length")) {
            // Dropped here, and has_length stays false, but the body check below keeps a computed
            // length from replacing it.
            if (!BodyAllowed(response.status)) continue;
            has_length = true;
        }
        has_type = has_type || codec::EqualsIgnoreCase(name, "Content-Type");
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    bool body = BodyAllowed(response.status);
    if (!has_type && body) {
        out += "Content-Type: ";
        out += kDefaultContentType;
        out += "\r\n";
    }
    if (framing == Framing::kChunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!has_length && body) {
        out += "Content-Length: ";
        // A spooled body isn't in response.body, so its size has to come from the caller.
        out += std::to_string(framing == Framing::kSpooled ? length : response.body.size());
        out += "\r\n";
    }
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (body && framing == Framing::kWhole) out += response.body;
    return out;
}

std::string ChunkSizeLine(std::size_t size) {
    // Two hex digits per byte of size_t always fit, so ec needs no check. A size of 4096 gives
    // "1000" and the line break.
    char digits[2 * sizeof size + 1];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size, 16);
    std::string line(digits, end);
    line += "\r\n";
    return line;
}

std::string PlainAnswer(
    int status, std::string_view text, bool close, std::string_view content_type, web::HeaderList extra) {
    web::Response response;
    response.status = status;
    response.headers = std::move(extra);
    // Added after whatever extra holds, so extra must not carry a Content-Type of its own, or both
    // are sent.
    response.headers.emplace_back("Content-Type", std::string(content_type));
    response.body = std::string(text);
    return Serialize(response, close);
}

}  // namespace tenvar::http::detail
