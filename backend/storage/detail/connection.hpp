#pragma once

#include <memory>

#include "storage/detail/pq.hpp"
#include "storage/detail/prepared.hpp"
#include "support/coroutine.hpp"

namespace tenvar::storage::detail {

// One PostgreSQL connection (non-blocking) and what it has prepared.
struct Connection {
    ConnPtr pg;
    PreparedStatements prepared;
    // libpq leaves single-row mode set after a streamed query has ended. The
    // next query resets it, except the first query of a pipeline, whose rows
    // would come one result each.
    bool single_row_left = false;
    // The socket's registration with the I/O loop that last waited on it;
    // declared after pg so that it goes before the socket closes.
    std::unique_ptr<coro::Watch> watch;
};

}  // namespace tenvar::storage::detail
