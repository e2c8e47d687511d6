#pragma once

#include <memory>

#include "routes/routes.hpp"
#include "storage/postgres.hpp"
#include "web/router.hpp"

namespace tenvar::app {

// The database settings from the environment (unset variables give empty text).
storage::Config ConfigFromEnv();

// The HTTP application with its middleware and route groups in their fixed
// order; logins are throttled as `login` says (by default they are not).
std::unique_ptr<web::App> BuildApp(routes::LoginThrottling login = {});

}  // namespace tenvar::app
