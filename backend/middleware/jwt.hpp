#pragma once

#include <string>

#include "web/context.hpp"

namespace tenvar::middleware {

// The token guard in front of every protected route; tokens are checked
// against `key` (SECRET_KEY).
web::Handler JWTMiddleware(std::string key);

}  // namespace tenvar::middleware
