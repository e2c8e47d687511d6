/*
 * Registers Markdown export for the whole library or for one article. There is no import for this
 * format, and nothing here takes a clock; the two handlers share one controller over the note
 * repository.
 */
#include "controller/library_markdown.hpp"

#include <memory>

#include "repo/library_markdown.hpp"
#include "routes/library.hpp"
#include "services/library_markdown.hpp"

namespace tenvar::routes {

void RegisterMarkdownRoutes(const web::Router& api, const storage::Handle& db) {
    auto notes = std::make_shared<controller::LibraryMarkdownController>(
        services::NewLibraryMarkdownService(repo::NewLibraryNoteRepository(db)));
    api.Get("/export/markdown", [notes](web::Context& c) { return notes->ExportLibrary(c); });
    api.Get("/articles/:id/export/markdown", [notes](web::Context& c) { return notes->ExportArticle(c); });
}

}  // namespace tenvar::routes
