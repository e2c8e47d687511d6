#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "storage/postgres.hpp"
#include "support/error.hpp"

// Ids taken ahead from a table's own sequence, so that the rows made with
// them and the rows that name them can go in the same transaction's
// statements, each a list in one parameter.
namespace tenvar::repo::detail {

// Arguments: how many.
inline constexpr std::string_view kNextArticleIds =
    "SELECT nextval(pg_get_serial_sequence('articles', 'id')) FROM generate_series(1, ?::bigint)";
inline constexpr std::string_view kNextCardIds =
    "SELECT nextval(pg_get_serial_sequence('article_flashcards', 'id')) FROM generate_series(1, ?::bigint)";

// `count` ids from `next_ids` (one of the above), ascending.
Result<std::vector<uint64_t>> NewIds(storage::Tx& tx, std::string_view next_ids, std::size_t count);

}  // namespace tenvar::repo::detail
