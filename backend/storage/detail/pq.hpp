/*
 * Gives libpq's connections and results unique_ptr owners, so that each is closed or cleared when
 * its owner goes.
 */
#pragma once

#include <libpq-fe.h>

#include <memory>

namespace tenvar::storage::detail {

struct ConnDeleter {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};

using ConnPtr = std::unique_ptr<PGconn, ConnDeleter>;
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// Borrows only: the pointer keeps nothing alive.
inline const PGresult* AsResult(const std::shared_ptr<void>& result) {
    return static_cast<const PGresult*>(result.get());
}

}  // namespace tenvar::storage::detail
