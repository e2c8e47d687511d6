#pragma once

#include <memory>

#include "controller/library_download.hpp"
#include "services/library_markdown.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's library, or one article, as Markdown notes to download
// (GET /export/markdown, GET /articles/:id/export/markdown).
class LibraryMarkdownController : public LibraryExport {
  public:
    explicit LibraryMarkdownController(std::shared_ptr<services::LibraryMarkdownService> service);
};

}  // namespace tenvar::controller
