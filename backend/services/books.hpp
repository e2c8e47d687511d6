#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "models/books.hpp"
#include "models/page.hpp"
#include "repo/books.hpp"

namespace tenvar::services {

class BookService {
  public:
    virtual ~BookService() = default;
    // The whole catalogue, handed to `each` book by book; fails when the
    // query failed or each did.
    virtual Status GetAll(const repo::BookVisitor& each) = 0;
    // One page of the catalogue in the order of the ids; fails when the
    // query failed.
    virtual Result<models::Page<models::Books>> GetPage(const models::PageRequest& page) = 0;
    virtual models::Books GetByID(int64_t id) = 0;
    virtual models::Books GetByName(std::string_view name) = 0;
};

std::shared_ptr<BookService> NewBookService(std::shared_ptr<repo::BookRepository> repo);

}  // namespace tenvar::services
