#include "routes/article_items.hpp"

#include <memory>

#include "controller/article_flashcards.hpp"
#include "controller/article_links.hpp"
#include "controller/article_quotes.hpp"
#include "repo/article_flashcards.hpp"
#include "repo/article_links.hpp"
#include "repo/article_quotes.hpp"
#include "services/article_flashcards.hpp"
#include "services/article_links.hpp"
#include "services/article_quotes.hpp"

namespace tenvar::routes {

void RegisterArticleItemRoutes(const web::Router& router, const storage::Handle& db) {
    auto links = std::make_shared<controller::ArticleLinkController>(
        services::NewArticleLinkService(repo::NewArticleLinkRepository(db)));
    auto quotes = std::make_shared<controller::ArticleQuoteController>(
        services::NewArticleQuoteService(repo::NewArticleQuoteRepository(db)));
    auto flashcards = std::make_shared<controller::ArticleFlashcardController>(
        services::NewArticleFlashcardService(repo::NewArticleFlashcardRepository(db)));

    router.Post("/links", [links](web::Context& c) { return links->CreateLink(c); });
    router.Put("/links/:id", [links](web::Context& c) { return links->UpdateLink(c); });
    router.Delete("/links/:id", [links](web::Context& c) { return links->DeleteLink(c); });
    router.Post("/quotes", [quotes](web::Context& c) { return quotes->CreateQuote(c); });
    router.Put("/quotes/:id", [quotes](web::Context& c) { return quotes->UpdateQuote(c); });
    router.Delete("/quotes/:id", [quotes](web::Context& c) { return quotes->DeleteQuote(c); });
    router.Post("/flashcards", [flashcards](web::Context& c) { return flashcards->CreateFlashcard(c); });
    router.Put("/flashcards/:id", [flashcards](web::Context& c) { return flashcards->UpdateFlashcard(c); });
    router.Delete("/flashcards/:id", [flashcards](web::Context& c) { return flashcards->DeleteFlashcard(c); });
}

}  // namespace tenvar::routes
