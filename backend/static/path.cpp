/*
 * Turns a request path into a lookup key in one pass, splitting at '/', decoding each segment and
 * checking it before it joins the key. Splitting comes before decoding, so an encoded slash stays
 * inside its segment, where SafeSegment refuses it.
 */
#include "static/path.hpp"

namespace tenvar::statics {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One segment, percent-decoded ('+' stays a plus: this is a path, not a query).
std::optional<std::string> DecodeSegment(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        // Both digits must lie within the segment: "%4" has size 2 and is refused, "%41" has size
        // 3 and gives 'A'.
        if (i + 2 >= raw.size()) return std::nullopt;
        int high = HexValue(raw[i + 1]);
        int low = HexValue(raw[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// "." and ".." walk the folder tree; other hidden names (".env", ".git") are
// never part of the app.
bool SafeSegment(std::string_view segment) {
    if (segment.empty() || segment.front() == '.') return false;
    // The explicit length 3 keeps the NUL in the set.
    return segment.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> StaticFileKey(std::string_view rest) {
    std::string key;
    if (rest.empty()) return key;
    std::size_t pos = 0;
    while (true) {
        std::size_t slash = rest.find('/', pos);
        std::string_view raw = rest.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
        std::optional<std::string> segment = DecodeSegment(raw);
        // The check needs the decoded text, or "%2e%2e" would pass as an ordinary name.
        if (!segment || !SafeSegment(*segment)) return std::nullopt;
        if (!key.empty()) key += '/';
        key += *segment;
        if (slash == std::string_view::npos) return key;
        pos = slash + 1;
    }
}

}  // namespace tenvar::statics
