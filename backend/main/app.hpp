#pragma once

#include <memory>

#include "main/server_settings.hpp"
#include "search/scholar.hpp"
#include "services/clock.hpp"
#include "storage/postgres.hpp"
#include "web/router.hpp"

namespace tenvar::app {

// The HTTP application with its middleware and route groups in their fixed
// order, built over the database handle, the settings, the search client and
// the clock; each router gets the parts it needs. Logins are throttled as
// settings.login says (its default: they are not).
std::unique_ptr<web::App> BuildApp(storage::Handle db,
                                   const Settings& settings,
                                   std::shared_ptr<search::Client> search,
                                   services::Clock clock = Time::Now);

}  // namespace tenvar::app
