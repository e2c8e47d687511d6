#include "web/target.hpp"

#include "codec/text.hpp"

namespace tenvar::web {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The schemes whose absolute-form targets this server answers (a proxy's
// request line names the scheme the client asked for).
constexpr std::string_view kSchemes[] = {"http", "https"};

// A URI authority's characters (RFC 3986: userinfo, host, port): unreserved,
// percent-escapes, sub-delimiters, ':', '@' and the brackets of an IPv6 host.
bool IsAuthorityChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~%!$&'()*+,;=:@[]").find(c) != std::string_view::npos;
}

// Splits "/path?query" (or "?query" after an authority) at the first '?'.
Target WithQuery(Target::Form form, std::string_view rest) {
    Target target;
    target.form = form;
    std::size_t q = rest.find('?');
    target.path = rest.substr(0, q);
    if (q != std::string_view::npos) target.query = rest.substr(q + 1);
    return target;
}

}  // namespace

std::string RoutingPath(std::string_view path) {
    std::string folded(path);
    for (char& c : folded) c = LowerAscii(c);
    while (folded.size() > 1 && folded.back() == '/') folded.pop_back();
    if (folded.empty()) folded.push_back('/');
    return folded;
}

Target ParseTarget(std::string_view target) {
    if (target.starts_with('/')) return WithQuery(Target::Form::kOrigin, target);
    if (target == "*") {
        Target asterisk;
        asterisk.form = Target::Form::kAsterisk;
        asterisk.path = target;
        return asterisk;
    }
    std::size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view scheme = target.substr(0, scheme_end);
    bool known = false;
    for (std::string_view s : kSchemes) known |= codec::EqualsIgnoreCase(scheme, s);
    if (!known) return {};
    std::string_view rest = target.substr(scheme_end + 3);
    std::size_t authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    if (authority.empty()) return {};
    for (char c : authority) {
        if (!IsAuthorityChar(c)) return {};
    }
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    Target absolute = WithQuery(Target::Form::kAbsolute, rest);
    // An absolute form without a path asks for the root.
    if (absolute.path.empty()) absolute.path = "/";
    return absolute;
}

bool IsAcceptedTarget(std::string_view method, std::string_view target) {
    return IsAcceptedTarget(method, ParseTarget(target));
}

bool IsAcceptedTarget(std::string_view method, const Target& target) {
    switch (target.form) {
        case Target::Form::kOrigin:
        case Target::Form::kAbsolute:
            return true;
        case Target::Form::kAsterisk:
            // The server-wide form, meaningful for OPTIONS alone.
            return method == "OPTIONS";
        case Target::Form::kInvalid:
            break;
    }
    return false;
}

}  // namespace tenvar::web
