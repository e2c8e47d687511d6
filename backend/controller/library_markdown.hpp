#pragma once

#include <memory>
#include <string>

#include "controller/library_download.hpp"
#include "services/library_markdown.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's library, or one article, as Markdown notes to download.
class LibraryMarkdownController {
  public:
    explicit LibraryMarkdownController(std::shared_ptr<services::LibraryMarkdownService> service)
        : Service(std::move(service)) {}

    Status ExportLibrary(web::Context& c);  // GET /export/markdown
    Status ExportArticle(web::Context& c);  // GET /articles/:id/export/markdown

  private:
    // The service's export, for the download flow.
    ExportCall Exporter() const;

    std::shared_ptr<services::LibraryMarkdownService> Service;
};

}  // namespace tenvar::controller
