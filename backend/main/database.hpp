#pragma once

#include "storage/postgres.hpp"

namespace tenvar::app {

// Start-up's database: opens the pool (storage::NewConnection, which says
// when the database can't be reached), migrates the tables and prints
// "Connected to postgreSQL!". Always returns a handle, also when the database
// is down; the pool connects again at each use.
storage::Handle OpenDatabase(const storage::Config& config);

}  // namespace tenvar::app
