#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/context.hpp"

namespace tenvar::controller {

// The caller's username from the token, for the handlers that act for the
// caller. When the token names no usable username the answer is already set
// on `c` and the handler stops: nothing is ever done for an empty username.
// The token is read with the signing key `key`.
std::optional<std::string> Caller(web::Context& c, std::string_view key);

}  // namespace tenvar::controller
