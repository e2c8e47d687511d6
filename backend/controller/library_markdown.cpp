/*
 * Joins the Markdown service's Export method to the shared download controller, which does the
 * remaining work.
 */
#include "controller/library_markdown.hpp"

namespace tenvar::controller {

LibraryMarkdownController::LibraryMarkdownController(std::shared_ptr<services::LibraryMarkdownService> service)
    : LibraryExport(kMarkdownDownload, ExportOf(service, &services::LibraryMarkdownService::Export)) {}

}  // namespace tenvar::controller
