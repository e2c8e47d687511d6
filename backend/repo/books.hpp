#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "models/books.hpp"
#include "models/page.hpp"
#include "storage/postgres.hpp"

namespace tenvar::repo {

// Takes one book of the catalogue; a failure stops the reading.
using BookVisitor = std::function<Status(const models::Books&)>;

// Reads the catalogue; nothing writes it. A lookup that fails or finds no
// row gives the zero book; the statement log shows the failure.
class BookRepository {
  public:
    explicit BookRepository(storage::Handle db);

    // Hands every book to `each` as the rows arrive, so the catalogue is
    // never held whole. Fails when the query failed or each did; the books
    // handed over before then were not all of them.
    Status Select(const BookVisitor& each);
    // A page of books in the order of their ids, read whole in one round
    // trip. Fails when the query failed.
    Result<models::Page<models::Books>> SelectPage(const models::PageRequest& page);
    // The first book with that id, or with exactly that title.
    models::Books SelectById(int64_t id);
    models::Books SelectByName(std::string_view name);

  private:
    storage::Handle db_;
};

std::shared_ptr<BookRepository> NewBookRepository(storage::Handle db);

}  // namespace tenvar::repo
