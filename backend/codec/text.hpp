#pragma once

#include <string>
#include <string_view>

namespace tenvar::codec {

// ASCII case-insensitive equality, for header names and values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Percent-decoding of a query component: '+' is a space, %XX a byte; a '%'
// without two hex digits stays as it is.
std::string QueryUnescape(std::string_view text);

// The five characters of HTML that change meaning, escaped.
std::string EscapeHtml(std::string_view text);

}  // namespace tenvar::codec
