#pragma once

#include "storage/postgres.hpp"

namespace tenvar::app {

// Brings the database up to the schema models/ describes, step by step,
// printing a line for each step that fails (start-up goes on whatever they
// report): the books, the users, the articles with their items and review
// tables and the triggers that keep the review queue's index right, then the
// title search's trigram index.
void Migrate(storage::DB& db);

}  // namespace tenvar::app
