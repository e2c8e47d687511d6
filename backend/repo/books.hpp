#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "models/books.hpp"
#include "storage/postgres.hpp"

namespace tenvar::repo {

// Reads the catalogue with the SQL text the service hands in. A failure or a
// missing row gives the empty result; the statement log shows the failure.
class BookRepository {
  public:
    virtual ~BookRepository() = default;
    virtual std::vector<models::Books> Select(std::string_view query) = 0;
    virtual models::Books SelectById(std::string_view query, int64_t id) = 0;
    virtual models::Books SelectByName(std::string_view query, std::string_view name) = 0;
};

std::shared_ptr<BookRepository> NewBookRepository(storage::Handle db);

}  // namespace tenvar::repo
