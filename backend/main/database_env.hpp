#pragma once

#include "storage/postgres.hpp"

namespace tenvar::app {

// DB_HOST, DB_PORT, DB_PASS, DB_USER, DB_SSLMODE and DB_NAME (unset: empty
// text), DB_MAX_CONNS (1 to 1000, default 20), DB_PREPARED_STATEMENTS ("off",
// "false" or "0" turn it off; on by default), DB_CONNECT_TIMEOUT (whole
// seconds up to a day, default 10; 0 for none) and DB_STATEMENT_TIMEOUT
// (whole seconds up to a day; 0, the default, for none). A value that
// can't be used keeps the default.
storage::Config DatabaseConfigFromEnv();

}  // namespace tenvar::app
