#pragma once

#include <string_view>

namespace tenvar {

// The nine accepted methods, in the order the Allow header lists them. The
// router indexes its routes by position here, and the request metrics label
// by the same index.
inline constexpr std::string_view kHttpMethods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                    "CONNECT", "OPTIONS", "TRACE", "PATCH"};

}  // namespace tenvar
