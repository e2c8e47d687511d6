#pragma once

#include <memory>
#include <string>

#include "services/library_cards.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// Card files of the caller's library: the whole library's, one article's,
// and the import of one into an article.
class LibraryCardController {
  public:
    LibraryCardController(std::shared_ptr<services::LibraryCardService> service, std::string signing_key)
        : Service(std::move(service)), signing_key_(std::move(signing_key)) {}

    Status ExportLibrary(web::Context& c);  // GET /export/cards
    Status ExportArticle(web::Context& c);  // GET /articles/:id/export/cards
    Status ImportArticle(web::Context& c);  // POST /articles/:id/import/cards

  private:
    std::shared_ptr<services::LibraryCardService> Service;
    std::string signing_key_;
};

}  // namespace tenvar::controller
