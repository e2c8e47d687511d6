#pragma once

#include <string>
#include <string_view>

namespace tenvar::web::detail {

// The routing form of a path: ASCII letters folded to lower case, trailing
// '/' removed unless the path is "/" alone.
std::string RoutingPath(std::string_view path);

// The path of a request target as sent: everything before the query (of an
// absolute-form target, what follows the authority).
std::string_view PathOfTarget(std::string_view target);

// Whether a request target has a form this server routes: origin form
// ("/path?query"), absolute form ("http://host/path?query"), or "*" with
// OPTIONS. Any other target is refused before any middleware runs.
bool IsAcceptedTarget(std::string_view method, std::string_view target);

// ASCII case-insensitive equality, for header names and values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Percent-decoding of a query component: '+' is a space, %XX a byte; a '%'
// without two hex digits stays as it is.
std::string QueryUnescape(std::string_view text);

// The five characters of HTML that change meaning, escaped.
std::string EscapeHtml(std::string_view text);

}  // namespace tenvar::web::detail
