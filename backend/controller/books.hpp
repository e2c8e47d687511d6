#pragma once

#include <memory>

#include "models/page.hpp"
#include "services/books.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

class BookController {
  public:
    explicit BookController(std::shared_ptr<services::BookService> service) : Service(std::move(service)) {}

    Status Get(web::Context& c);
    Status GetIdBy(web::Context& c);
    Status GetNameBy(web::Context& c);

    std::shared_ptr<services::BookService> Service;

  private:
    // Get when the request asks for one page of the catalogue.
    Status GetPage(web::Context& c, const models::PageRequest& request);
};

}  // namespace tenvar::controller
