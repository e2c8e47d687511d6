/*
 * Migrates the tables through the new handle before returning it; Migrate returns nothing, so its
 * failures appear only as printed text.
 */
#include "main/database.hpp"

#include "main/migrate.hpp"
#include "support/log.hpp"

namespace tenvar::app {

storage::Handle OpenDatabase(const storage::Config& config) {
    storage::Handle db = storage::NewConnection(config);
    Migrate(*db);
    WriteStdout("Connected to postgreSQL!\n");
    return db;
}

}  // namespace tenvar::app
