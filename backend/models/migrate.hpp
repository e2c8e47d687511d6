#pragma once

#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::models {

// Bring the tables up to date: create a missing table with all its columns and
// constraints; on an existing one add missing columns, align types and
// defaults, add missing foreign keys and indexes. Nothing is ever dropped.
Status MigrateBooks(storage::DB& db);
Status MigrateUser(storage::DB& db);
// articles, article_links, article_quotes, article_flashcards; stops at the first failure.
Status MigrateArticle(storage::DB& db);
// review_states and review_logs, which the flashcards step is followed by.
Status MigrateReview(storage::DB& db);

}  // namespace tenvar::models
