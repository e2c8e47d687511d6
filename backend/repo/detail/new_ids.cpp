/*
 * Draws a batch of ids from a sequence inside the caller's transaction and returns them sorted, or
 * fails if the row count differs.
 */
#include "repo/detail/new_ids.hpp"

#include <algorithm>
#include <utility>

namespace tenvar::repo::detail {

Result<std::vector<uint64_t>> NewIds(storage::Tx& tx, std::string_view next_ids, std::size_t count) {
    std::vector<uint64_t> ids;
    if (count == 0) return ids;
    Result<storage::Rows> rows = tx.Exec(next_ids, {static_cast<uint64_t>(count)});
    if (!rows) return Fail(std::move(rows.error()));
    if (static_cast<std::size_t>(rows->Count()) != count) return Fail("the sequence gave too few ids");
    ids.reserve(count);
    for (int i = 0; i < rows->Count(); ++i) ids.push_back(rows->U64(i, 0));
    // Without an ORDER BY the statement promises no row order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace tenvar::repo::detail
