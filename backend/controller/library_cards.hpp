#pragma once

#include <memory>
#include <string>

#include "controller/library_download.hpp"
#include "services/library_cards.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// Card files of the caller's library: the whole library's, one article's,
// and the import of one into an article.
class LibraryCardController {
  public:
    explicit LibraryCardController(std::shared_ptr<services::LibraryCardService> service)
        : Service(std::move(service)) {}

    Status ExportLibrary(web::Context& c);  // GET /export/cards
    Status ExportArticle(web::Context& c);  // GET /articles/:id/export/cards
    Status ImportArticle(web::Context& c);  // POST /articles/:id/import/cards

  private:
    // The service's export, for the download flow.
    ExportCall Exporter() const;

    std::shared_ptr<services::LibraryCardService> Service;
};

}  // namespace tenvar::controller
