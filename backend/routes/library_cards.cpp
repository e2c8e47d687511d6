/*
 * Registers card file export for the whole library or one article, and import into one article.
 * Import has no library-wide form here: the path must name the article. The clock goes to the
 * repository, as the service takes none.
 */
#include "controller/library_cards.hpp"

#include <memory>

#include "repo/library_cards.hpp"
#include "routes/library.hpp"
#include "services/library_cards.hpp"

namespace tenvar::routes {

void RegisterCardFileRoutes(const web::Router& api, const storage::Handle& db, const services::Clock& clock) {
    auto cards = std::make_shared<controller::LibraryCardController>(
        services::NewLibraryCardService(repo::NewLibraryCardRepository(db, clock)));
    api.Get("/export/cards", [cards](web::Context& c) { return cards->ExportLibrary(c); });
    api.Get("/articles/:id/export/cards", [cards](web::Context& c) { return cards->ExportArticle(c); });
    api.Post("/articles/:id/import/cards", [cards](web::Context& c) { return cards->ImportArticle(c); });
}

}  // namespace tenvar::routes
