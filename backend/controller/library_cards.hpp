#pragma once

#include <memory>
#include <string>

#include "controller/library_download.hpp"
#include "services/library_cards.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// Card files of the caller's library: the whole library's and one article's
// (GET /export/cards, GET /articles/:id/export/cards), and the import of one
// into an article.
class LibraryCardController : public LibraryExport {
  public:
    explicit LibraryCardController(std::shared_ptr<services::LibraryCardService> service);

    Status ImportArticle(web::Context& c);  // POST /articles/:id/import/cards

  private:
    std::shared_ptr<services::LibraryCardService> Service;
};

}  // namespace tenvar::controller
