#pragma once

#include <memory>
#include <string>

#include "controller/library_download.hpp"
#include "services/library_bibtex.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's library as a BibTeX download, one article's entry (GET
// /export/bibtex, GET /articles/:id/export/bibtex), and a BibTeX file read
// into new articles.
class LibraryBibtexController : public LibraryExport {
  public:
    explicit LibraryBibtexController(std::shared_ptr<services::LibraryBibtexService> service);

    Status Import(web::Context& c);

    std::shared_ptr<services::LibraryBibtexService> Service;
};

}  // namespace tenvar::controller
