#pragma once

#include <optional>
#include <string>

#include "web/context.hpp"

namespace tenvar::controller {

// The caller's username from the token, for the handlers that act for the
// caller. When the token names no usable username the answer is already set
// on `c` and the handler stops: nothing is ever done for an empty username.
std::optional<std::string> Caller(web::Context& c);

}  // namespace tenvar::controller
