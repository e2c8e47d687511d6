/*
 * Reads the paging a request asks for and builds the link to its next page. Both directions walk
 * the raw query pair by pair, so an escaped '&' inside a value does not split it. The link carries
 * a cursor made from the last key, and ReadPaging turns that cursor back into a key when the
 * client follows it. EncodeCursor and DecodeCursor must therefore change together.
 */
#include "controller/paging.hpp"

#include <charconv>
#include <string_view>

#include "codec/text.hpp"
#include "support/base64url.hpp"
#include "web/target.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kLimitKey = "limit";
constexpr std::string_view kAfterKey = "after";
// What a cursor holds before the key: a text of another shape is no cursor.
constexpr std::string_view kCursorPrefix = "id:";

// The raw pairs of a query string, empty ones ("a&&b") skipped.
template <class Visit>
void EachPair(std::string_view query, Visit visit) {
    // For "a=1&&b=2" the visits are "a=1" and "b=2": the second turn finds '&' at 0, an empty
    // pair. Without the npos case, npos + 1 would wrap to 0 and the last pair would repeat
    // forever.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (!pair.empty()) visit(pair);
    }
}

std::string_view RawKey(std::string_view pair) { return pair.substr(0, pair.find('=')); }

// Only the first '=' splits, so "after=a=b" has the value "a=b"; a pair without one has an empty
// value.
std::string_view RawValue(std::string_view pair) {
    const std::size_t eq = pair.find('=');
    return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
}

std::optional<std::size_t> ParseLimit(std::string_view text) {
    // The digit test turns away signs and spaces, and the error code of from_chars catches a
    // number too big for size_t. Leading zeros pass, so "010" is 10.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::size_t limit = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (limit < 1 || limit > kMaxPageLimit) return std::nullopt;
    return limit;
}

bool IsHex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

// RFC 3986: the characters a path or a query may hold as they are.
bool IsUriChar(char ch) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?").find(ch) != std::string_view::npos;
}

// Appends `text` with every character a URI cannot hold percent-encoded;
// an escape already present stays as it is, a '%' that starts none is encoded.
void AppendUriText(std::string& out, std::string_view text) {
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const bool escape = ch == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]);
        if (escape || (ch != '%' && IsUriChar(ch))) {
            out += ch;
            continue;
        }
        // char may be signed, and a negative value would index before the table; as unsigned, byte
        // 0xE9 gives the digits 14 and 9, so "%E9".
        const auto byte = static_cast<unsigned char>(ch);
        out += '%';
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
}

}  // namespace

Result<std::optional<models::PageRequest>> ReadPaging(std::string_view raw_query) {
    int limits = 0, afters = 0;
    std::string limit_text, after_text;
    // Occurrences are counted because a key given twice is refused below, even when both values
    // agree.
    EachPair(raw_query, [&](std::string_view pair) {
        const std::string key = codec::QueryUnescape(RawKey(pair));
        if (key == kLimitKey) {
            ++limits;
            limit_text = codec::QueryUnescape(RawValue(pair));
        } else if (key == kAfterKey) {
            ++afters;
            after_text = codec::QueryUnescape(RawValue(pair));
        }
    });
    // The empty optional is a success here, not an error. A bare "limit" still counts as given, so
    // it fails as a bad limit instead of asking for the whole listing.
    if (limits == 0 && afters == 0) return std::nullopt;
    if (afters > 0 && limits == 0) return Fail(Error::Invalid(std::string(kAfterWithoutLimit)));
    models::PageRequest page;
    std::optional<std::size_t> limit = limits == 1 ? ParseLimit(limit_text) : std::nullopt;
    if (!limit) return Fail(Error::Invalid(std::string(kBadLimit)));
    page.limit = *limit;
    if (afters > 0) {
        page.after = afters == 1 ? DecodeCursor(after_text) : std::nullopt;
        if (!page.after) return Fail(Error::Invalid(std::string(kBadAfter)));
    }
    return page;
}

Result<std::optional<models::PageRequest>> ReadPaging(const web::Context& c) {
    return ReadPaging(web::ParseTarget(c.OriginalURL()).query);
}

std::string EncodeCursor(int64_t key) { return EncodeBase64Url(std::string(kCursorPrefix) + std::to_string(key)); }

// Accepts unpadded base64url of the prefix and one whole int64 with nothing after it: "id:42"
// gives 42, "id:42x" gives none.
std::optional<int64_t> DecodeCursor(std::string_view cursor) {
    Result<std::string> bytes = DecodeBase64Url(cursor, Base64Padding::kForbidden);
    if (!bytes || !bytes->starts_with(kCursorPrefix)) return std::nullopt;
    const std::string_view digits = std::string_view(*bytes).substr(kCursorPrefix.size());
    int64_t key = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // One key, one cursor: a text that is not the one EncodeCursor makes
    // (leading zeros, other padding bits) names no page this server gave.
    if (EncodeCursor(key) != cursor) return std::nullopt;
    return key;
}

std::string NextPageLink(std::string_view path, std::string_view raw_query, int64_t last_key) {
    std::string link = "<";
    AppendUriText(link, path);
    link += '?';
    // The query "limit=2&after=X&tag=a" keeps "limit=2&tag=a&"; the new cursor goes last, so the
    // old one is gone and no '&' is left dangling. A '>' in the request becomes %3E, since a bare
    // one would end the bracketed target.
    EachPair(raw_query, [&](std::string_view pair) {
        if (codec::QueryUnescape(RawKey(pair)) == kAfterKey) return;
        AppendUriText(link, pair);
        link += '&';
    });
    link.append(kAfterKey).append("=").append(EncodeCursor(last_key));
    link += ">; rel=\"next\"";
    return link;
}

void SetNextPageLink(web::Context& c, int64_t last_key) {
    c.Set("Link", NextPageLink(c.Path(), web::ParseTarget(c.OriginalURL()).query, last_key));
    if (!c.Get("Origin").empty()) c.Set("Access-Control-Expose-Headers", "Link");
}

}  // namespace tenvar::controller
