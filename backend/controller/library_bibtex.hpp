#pragma once

#include <memory>
#include <string>

#include "controller/library_download.hpp"
#include "services/library_bibtex.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's library as a BibTeX download, one article's entry, and a
// BibTeX file read into new articles.
class LibraryBibtexController {
  public:
    explicit LibraryBibtexController(std::shared_ptr<services::LibraryBibtexService> service)
        : Service(std::move(service)) {}

    Status ExportLibrary(web::Context& c);
    Status ExportArticle(web::Context& c);
    Status Import(web::Context& c);

    std::shared_ptr<services::LibraryBibtexService> Service;

  private:
    // The service's export, for the download flow.
    ExportCall Exporter() const;
};

}  // namespace tenvar::controller
