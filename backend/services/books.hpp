#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "models/books.hpp"
#include "models/page.hpp"
#include "repo/books.hpp"

namespace tenvar::services {

// The book catalogue, read only; each operation is one call of the store.
class BookService {
  public:
    explicit BookService(std::shared_ptr<repo::BookRepository> repo);

    // The whole catalogue, handed to `each` book by book; fails when the
    // query failed or each did.
    Status GetAll(const repo::BookVisitor& each);
    // One page of the catalogue in the order of the ids; fails when the
    // query failed.
    Result<models::Page<models::Books>> GetPage(const models::PageRequest& page);
    models::Books GetByID(int64_t id);
    models::Books GetByName(std::string_view name);

  private:
    std::shared_ptr<repo::BookRepository> repo_;
};

std::shared_ptr<BookService> NewBookService(std::shared_ptr<repo::BookRepository> repo);

}  // namespace tenvar::services
