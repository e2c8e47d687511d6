#pragma once

#include <memory>
#include <string>

#include "services/library_bibtex.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's library as a BibTeX download, one article's entry, and a
// BibTeX file read into new articles.
class LibraryBibtexController {
  public:
    LibraryBibtexController(std::shared_ptr<services::LibraryBibtexService> service, std::string signing_key)
        : Service(std::move(service)), signing_key_(std::move(signing_key)) {}

    Status ExportLibrary(web::Context& c);
    Status ExportArticle(web::Context& c);
    Status Import(web::Context& c);

    std::shared_ptr<services::LibraryBibtexService> Service;

  private:
    std::string signing_key_;
};

}  // namespace tenvar::controller
