#pragma once

#include <string>
#include <string_view>

namespace tenvar::search {

// Encodes text as one component of a URL query: a space becomes '+', every
// byte outside A-Z a-z 0-9 '-' '_' '.' '~' becomes %XX with upper-case hex.
std::string EncodeQueryComponent(std::string_view text);

// The address of the result page for a query: base + "/scholar?q=" + encoded.
// One trailing slash of the base is dropped so "http://h/" and "http://h" agree.
std::string ScholarRequestUrl(std::string_view base_url, std::string_view query);

}  // namespace tenvar::search
