#pragma once

#include "storage/detail/pq.hpp"

namespace tenvar::storage::detail {

// Asks the server to stop the statement running on `conn`, which the caller
// has given up on, without waiting for the answer: PQcancel opens a
// connection of its own and waits until the server closes it, which a stopped
// server never does, so it runs on a short-lived thread of its own. Call it
// before the connection is closed.
void CancelInBackground(PGconn* conn);

}  // namespace tenvar::storage::detail
