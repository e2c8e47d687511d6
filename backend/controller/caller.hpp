#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's username, as the token guard verified it, for the handlers
// that act for the caller. A token that names no usable username fails
// (kCallerFailures says how it is answered): nothing is ever done for an
// empty username.
Result<std::string> Caller(const web::Context& c);

// Whether the request's token names the account `username` (an empty name
// included): only the account's own token may change or remove it.
bool CallerOwns(const web::Context& c, std::string_view username);

}  // namespace tenvar::controller
