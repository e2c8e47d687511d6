#pragma once

#include <memory>
#include <string>

#include "services/library_markdown.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's library, or one article, as Markdown notes to download.
class LibraryMarkdownController {
  public:
    LibraryMarkdownController(std::shared_ptr<services::LibraryMarkdownService> service, std::string signing_key)
        : Service(std::move(service)), signing_key_(std::move(signing_key)) {}

    Status ExportLibrary(web::Context& c);  // GET /export/markdown
    Status ExportArticle(web::Context& c);  // GET /articles/:id/export/markdown

  private:
    std::shared_ptr<services::LibraryMarkdownService> Service;
    std::string signing_key_;
};

}  // namespace tenvar::controller
