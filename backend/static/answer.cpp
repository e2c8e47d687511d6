#include "static/answer.hpp"

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "codec/text.hpp"
#include "static/path.hpp"

namespace tenvar::statics {

namespace {

constexpr std::string_view kCacheControl = "no-cache";

// The policy of index.html's meta tag, plus what only a header can say: no
// other site may show the app in a frame (clickjacking). Every answer of the
// folder carries it, so a page reached by any path under it is covered.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
// The same refusal for browsers that predate frame-ancestors; newer ones let
// the policy decide and ignore this.
constexpr std::string_view kFrameOptions = "DENY";

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Calls `each` with every trimmed element of a comma-separated header value.
template <class F>
void ForEachListed(std::string_view value, F each) {
    while (true) {
        std::size_t comma = value.find(',');
        std::string_view item = Trim(value.substr(0, comma));
        if (!item.empty()) each(item);
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

std::string_view Opaque(std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
}

// The q value of one Accept-Encoding element ("gzip;q=0.5"); 1 when none.
double Quality(std::string_view params) {
    std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return 1.0;
    std::string number(Trim(params.substr(q + 2)));
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    return end == number.c_str() ? 1.0 : value;
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); -1 when it isn't one.
time_t ParseHttpDate(std::string_view text) {
    std::string copy(Trim(text));
    std::tm tm{};
    const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (end == nullptr || *end != '\0') return -1;
    return timegm(&tm);
}

bool NotModifiedSince(std::string_view if_modified_since, std::time_t modified) {
    time_t since = ParseHttpDate(if_modified_since);
    return since >= 0 && modified <= since;
}

// The same answer as any other path that no route serves.
Status NotFound(const web::Context& c) {
    return Fail(Error::Http(404, "Cannot " + std::string(c.Method()) + " " + codec::EscapeHtml(c.Path())));
}

}  // namespace

bool AcceptsGzip(std::string_view accept_encoding) {
    bool gzip = false;
    bool any = false;
    bool gzip_named = false;
    ForEachListed(accept_encoding, [&](std::string_view item) {
        std::size_t semicolon = item.find(';');
        std::string_view name = Trim(item.substr(0, semicolon));
        double q = semicolon == std::string_view::npos ? 1.0 : Quality(item.substr(semicolon + 1));
        if (codec::EqualsIgnoreCase(name, "gzip") || codec::EqualsIgnoreCase(name, "x-gzip")) {
            gzip_named = true;
            gzip = gzip || q > 0;
        } else if (name == "*") {
            any = q > 0;
        }
    });
    return gzip || (!gzip_named && any);
}

bool NoneMatchLists(std::string_view if_none_match, std::string_view etag) {
    bool found = false;
    ForEachListed(if_none_match,
                  [&](std::string_view tag) { found = found || tag == "*" || Opaque(tag) == Opaque(etag); });
    return found;
}

Status AnswerStaticFile(web::Context& c, const StaticFile& file) {
    bool gzip = !file.gzip_body.empty() && AcceptsGzip(c.Get("Accept-Encoding"));
    const std::string& etag = gzip ? file.gzip_etag : file.etag;

    c.Set("Content-Type", file.content_type);
    c.Set("ETag", etag);
    c.Set("Last-Modified", file.last_modified);
    c.Set("Cache-Control", std::string(kCacheControl));
    c.Set("X-Content-Type-Options", "nosniff");
    if (!file.gzip_body.empty()) c.Vary("Accept-Encoding");

    std::string_view if_none_match = c.Get("If-None-Match");
    bool current = !if_none_match.empty() ? NoneMatchLists(if_none_match, etag)
                                          : NotModifiedSince(c.Get("If-Modified-Since"), file.modified);
    if (current) {
        c.Status(304);
        c.SendString("");
        return {};
    }
    if (gzip) c.Set("Content-Encoding", "gzip");
    c.Status(200);
    c.SendString(gzip ? file.gzip_body : file.body);
    return {};
}

void SetAppFraming(web::Context& c) {
    c.Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
    c.Set("X-Frame-Options", std::string(kFrameOptions));
}

Status AnswerStaticPath(web::Context& c, const StaticFiles& files, std::string_view rest) {
    // Set first, so that the 404 below keeps them too.
    SetAppFraming(c);
    std::optional<std::string> key = StaticFileKey(rest);
    if (!key || files.LeadsOutside(*key)) return NotFound(c);
    const StaticFile* file = key->empty() ? nullptr : files.Find(*key);
    if (file == nullptr) file = files.Find(kStaticIndex);
    if (file == nullptr) return NotFound(c);
    return AnswerStaticFile(c, *file);
}

}  // namespace tenvar::statics
