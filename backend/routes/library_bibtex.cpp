/*
 * Registers BibTeX export for the whole library or one article, and an import that is not tied to
 * an article. The service is given both the repository and the workers built from the settings, so
 * the controller deals with neither directly.
 */
#include "controller/library_bibtex.hpp"

#include <memory>

#include "repo/library_bibtex.hpp"
#include "routes/library.hpp"
#include "services/library_bibtex.hpp"

namespace tenvar::routes {

void RegisterBibtexRoutes(const web::Router& api,
                          const storage::Handle& db,
                          const services::BibtexWorkerSettings& workers) {
    auto bibtex = std::make_shared<controller::LibraryBibtexController>(
        services::NewLibraryBibtexService(repo::NewLibraryBibtexRepository(db), services::NewBibtexWorkers(workers)));
    api.Get("/export/bibtex", [bibtex](web::Context& c) { return bibtex->ExportLibrary(c); });
    api.Get("/articles/:id/export/bibtex", [bibtex](web::Context& c) { return bibtex->ExportArticle(c); });
    api.Post("/import/bibtex", [bibtex](web::Context& c) { return bibtex->Import(c); });
}

}  // namespace tenvar::routes
