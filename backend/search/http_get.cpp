/*
 * Performs one blocking GET with libcurl and turns it into a response or a classified error.
 * HttpGet hands the work to the blocking pool, where HttpGetHere sets up a handle and runs the
 * transfer. Meanwhile OnHeader and OnBody record progress in a Transfer on HttpGetHere's stack.
 * The return code alone doesn't tell whether a final answer had begun or why a write was cut
 * short, so the error is chosen from the code and that record together.
 */
#include "search/http_get.hpp"

#include <algorithm>
#include <charconv>

#include "search/detail/curl_shared.hpp"
#include "support/coroutine.hpp"

namespace tenvar::search {

namespace {

// Only text is folded, so prefix must be given in lower case: "location:" finds "Location:" and
// "LOCATION:", but a prefix with a capital letter would match nothing.
bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
        if (t >= 'A' && t <= 'Z') t = static_cast<char>(t - 'A' + 'a');
        return p == t;
    });
}

// What one transfer gathers from libcurl's callbacks.
struct Transfer {
    std::size_t max_body = 0;
    std::string body;
    bool body_too_large = false;
    long status = 0;            // of the answer whose head is being read
    bool has_location = false;  // that answer names a redirect target
    bool final_head = false;    // the head of an answer that is not followed further has arrived
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // The body never grows past max_body, so this subtraction can't wrap. With a limit of 10 and 8
    // bytes held, a chunk of 2 still fits and a chunk of 3 ends the transfer.
    if (n > t->max_body - t->body.size()) {
        t->body_too_large = true;
        return 0;  // anything short of n aborts the transfer
    }
    t->body.append(data, n);
    return n;
}

// Called once per header line, for each answer of a redirect chain. A 302 with a Location and then
// a 200 leave final_head false at the first blank line and set it at the second.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A status line starts a new answer, and a Location kept from the redirect before it would
        // be counted as this answer's own.
        t->has_location = false;
        t->status = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view code = line.substr(space + 1);
            // Parsing stops at the first non-digit, so "HTTP/1.1 302 Found" gives 302. Without a
            // number the status stays 0, which counts as a final answer below.
            std::from_chars(code.data(), code.data() + code.size(), t->status);
        }
    } else if (StartsWithIgnoreAsciiCase(line, "location:")) {
        t->has_location = true;
    } else if (line == "\r\n" || line == "\n") {
        bool interim = t->status >= 100 && t->status < 200;
        bool followed = t->status >= 300 && t->status < 400 && t->status != 304 && t->has_location;
        if (!interim && !followed) t->final_head = true;
    }
    // Any other count than the line's full length makes libcurl abort the transfer.
    return line.size();
}

// curl_easy_setopt is variadic and converts nothing: the value must already have the type the
// option reads, hence 1L and the casts to long and curl_off_t at the calls.
template <class T>
bool Set(CURL* easy, CURLoption option, T value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

HttpGetError Failure(std::string_view url,
                     std::string_view reason,
                     bool body_read_failed,
                     HttpGetError::Limit limit = HttpGetError::Limit::kNone) {
    std::string text = "Get \"";
    text += url;
    text += "\": ";
    text += reason;
    return HttpGetError{Error{std::move(text)}, body_read_failed, limit};
}

}  // namespace

namespace {

tl::expected<HttpResponse, HttpGetError> HttpGetHere(std::string_view url, const HttpLimits& limits) {
    const std::string url_text(url);
    detail::CurlEasy easy = detail::NewSharedEasyHandle();
    if (!easy) return tl::unexpected(Failure(url, "cannot create an HTTP client handle", false));
    CURL* h = easy.get();

    Transfer transfer;
    transfer.max_body = limits.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};

    const std::string user_agent(kUserAgent);
    // The chain stops at the first option refused; the error buffer comes first so that later
    // failures can leave their text in it. NOSIGNAL keeps libcurl's timeouts from using signals,
    // which don't suit a pool thread. Size is limited twice: MAXFILESIZE_LARGE can refuse a
    // declared length up front, while OnBody counts the bytes that really arrive.
    bool ok = Set(h, CURLOPT_ERRORBUFFER, error_buffer) && Set(h, CURLOPT_URL, url_text.c_str()) &&
              Set(h, CURLOPT_PROTOCOLS_STR, "http,https") && Set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
              Set(h, CURLOPT_FOLLOWLOCATION, 1L) &&
              // libcurl counts the redirects it follows; the one after the
              // last allowed is the failing one.
              Set(h, CURLOPT_MAXREDIRS, static_cast<long>(kRedirectLimit - 1)) &&
              Set(h, CURLOPT_USERAGENT, user_agent.c_str()) && Set(h, CURLOPT_ACCEPT_ENCODING, "") &&
              Set(h, CURLOPT_NOSIGNAL, 1L) &&
              Set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count())) &&
              Set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count())) &&
              Set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes)) &&
              Set(h, CURLOPT_WRITEFUNCTION, &OnBody) && Set(h, CURLOPT_WRITEDATA, &transfer) &&
              Set(h, CURLOPT_HEADERFUNCTION, &OnHeader) && Set(h, CURLOPT_HEADERDATA, &transfer);
    if (!ok) {
        std::string_view reason = error_buffer[0] != '\0' ? error_buffer : "cannot set up the HTTP client";
        return tl::unexpected(Failure(url, reason, false));
    }

    CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        HttpResponse response;
        // A 404 or 500 is a success here too; after redirects this is the status of the last
        // answer.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(transfer.body);
        return response;
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        return tl::unexpected(Failure(url, "stopped after " + std::to_string(kRedirectLimit) + " redirects", false));
    }
    // An abort by OnBody comes back as a plain write error with final_head set, so without this
    // test first it would be reported below as a failed body read.
    if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return tl::unexpected(Failure(url,
                                      "response body larger than " + std::to_string(limits.max_body_bytes) + " bytes",
                                      false, HttpGetError::Limit::kSize));
    }
    std::string_view reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    bool limit_hit = code == CURLE_OPERATION_TIMEDOUT;
    // A timeout can strike after the final head has arrived; it is still reported as a time limit,
    // not as a failed body read.
    return tl::unexpected(Failure(url, reason, transfer.final_head && !limit_hit,
                                  limit_hit ? HttpGetError::Limit::kTime : HttpGetError::Limit::kNone));
}

}  // namespace

// libcurl's easy interface blocks for the whole exchange: a request's
// coroutine has it run on the pool for blocking calls and waits there.
tl::expected<HttpResponse, HttpGetError> HttpGet(std::string_view url, const HttpLimits& limits) {
    // Starts as an error because a default-constructed expected would be a success with status 0.
    tl::expected<HttpResponse, HttpGetError> outcome = tl::unexpected(HttpGetError{});
    coro::RunOutside(coro::Pool::kBlocking, [&] { outcome = HttpGetHere(url, limits); });
    return outcome;
}

}  // namespace tenvar::search
