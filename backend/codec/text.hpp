#pragma once

#include <string>
#include <string_view>

namespace tenvar::codec {

// ASCII case-insensitive equality, for header names and values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Percent-decoding of a query component: '+' is a space, %XX a byte; a '%'
// without two hex digits stays as it is.
std::string QueryUnescape(std::string_view text);

// Strict UTF-8: no overlong forms, surrogates or codes past U+10FFFF, which
// PostgreSQL would refuse at the insert.
bool IsUtf8(std::string_view s);

// The five characters of HTML that change meaning, escaped.
std::string EscapeHtml(std::string_view text);

}  // namespace tenvar::codec
