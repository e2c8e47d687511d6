#pragma once

#include "auth/token_key.hpp"
#include "web/context.hpp"

namespace tenvar::middleware {

// The token guard in front of every protected route; tokens are checked
// against `key`. A request it lets through carries its caller on the
// context (web::Context::VerifiedCaller), as the handlers' stricter rules
// read the same token: the handlers never check the token again.
web::Handler JWTMiddleware(auth::TokenKey key);

}  // namespace tenvar::middleware
