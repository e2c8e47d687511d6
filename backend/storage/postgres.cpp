#include "storage/postgres.hpp"

namespace tenvar::storage {

// Placeholder until the pool lands: no database.
Handle NewConnection(const Config&) { return nullptr; }
Handle GetDB() { return nullptr; }

}  // namespace tenvar::storage
