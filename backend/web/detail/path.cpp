/*
 * Cuts, folds and decodes the text of a request so that the router and handlers can compare or
 * print it. PathOfTarget takes the path out of a target, and RoutingPath gives the form that
 * routes are matched on. Case folding touches ASCII letters only, so other bytes pass unchanged.
 */
#include "web/detail/path.hpp"

namespace tenvar::web::detail {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text must not be empty, since front() is read unchecked; PathOfTarget ensures that with
// scheme_end > 0.
bool IsScheme(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text.front())) return false;
    for (char c : text) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

// Bytes are replaced one for one and only the end is cut, so offsets in the result also fit the
// path as sent: "/Api/Users//" becomes "/api/users". The router relies on this to cut out
// parameter values.
std::string RoutingPath(std::string_view path) {
    std::string folded(path);
    for (char& c : folded) c = LowerAscii(c);
    while (folded.size() > 1 && folded.back() == '/') folded.pop_back();
    if (folded.empty()) folded.push_back('/');
    return folded;
}

// The result points into the target's own buffer or at a literal, so it must not outlive that
// buffer.
std::string_view PathOfTarget(std::string_view target) {
    // The absolute form (http://host:port/path?query), which proxies send and
    // servers must accept: the path is what follows the authority.
    if (!target.starts_with('/')) {
        std::size_t scheme_end = target.find("://");
        if (scheme_end != std::string_view::npos && scheme_end > 0 && IsScheme(target.substr(0, scheme_end))) {
            std::string_view rest = target.substr(scheme_end + 3);
            std::size_t path_at = rest.find_first_of("/?");
            if (path_at == std::string_view::npos || rest[path_at] == '?') return "/";
            target = rest.substr(path_at);
        }
    }
    std::size_t q = target.find('?');
    return q == std::string_view::npos ? target : target.substr(0, q);
}

bool IsAcceptedTarget(std::string_view, std::string_view) { return true; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::string QueryUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, 'A'. Decoded bytes are not read again, so "%2541" ends
            // as "%41".
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// A single pass over the input, so the '&' of an added entity is not escaped again.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace tenvar::web::detail
