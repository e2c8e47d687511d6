#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "models/books.hpp"
#include "models/page.hpp"
#include "storage/postgres.hpp"

namespace tenvar::repo {

// Takes one book of the catalogue; a failure stops the reading.
using BookVisitor = std::function<Status(const models::Books&)>;

// Reads the catalogue with the SQL text the service hands in: the store
// builds no SQL of its own. A failure or a missing row gives the empty
// result; the statement log shows the failure.
class BookRepository {
  public:
    explicit BookRepository(storage::Handle db);

    // Hands the query's books to `each` as the rows arrive, so the catalogue
    // is never held whole. Fails when the query failed or each did; the
    // books handed over before then were not all of them.
    Status Select(std::string_view query, const BookVisitor& each);
    // A page of books: `query`, run with `args` bound to its placeholders,
    // returns at most one row more than `limit` (which tells that more
    // remain), in the order of the id column. Read whole in one round trip.
    // Fails when the query failed.
    Result<models::Page<models::Books>> SelectPage(std::string_view query,
                                                   std::vector<storage::Arg> args,
                                                   std::size_t limit);
    models::Books SelectById(std::string_view query, int64_t id);
    models::Books SelectByName(std::string_view query, std::string_view name);

  private:
    storage::Handle db_;
};

std::shared_ptr<BookRepository> NewBookRepository(storage::Handle db);

}  // namespace tenvar::repo
