#pragma once

#include <memory>

#include "storage/postgres.hpp"
#include "web/router.hpp"

namespace tenvar::app {

// The database settings from the environment (unset variables give empty text).
storage::Config ConfigFromEnv();

// The HTTP application with its middleware and route groups in their fixed order.
std::unique_ptr<web::App> BuildApp();

}  // namespace tenvar::app
