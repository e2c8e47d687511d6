#pragma once

#include "web/context.hpp"

namespace tenvar::middleware {

// The token guard in front of every protected route.
web::Handler JWTMiddleware();

}  // namespace tenvar::middleware
