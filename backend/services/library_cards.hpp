#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "repo/library_cards.hpp"
#include "services/text_sink.hpp"
#include "support/error.hpp"

namespace tenvar::services {

// A learner's flashcards as card files that flashcard apps import, and such
// files read back into an article.
class LibraryCardService {
  public:
    explicit LibraryCardService(std::shared_ptr<repo::LibraryCardRepository> repo);

    // Writes the card file of the caller's live articles (or of `article`
    // alone) to `sink` in pieces, each card's deck its article's name.
    // NotFound(kArticle) before anything is written when `article` is not
    // the caller's live article.
    Status ExportCards(std::string_view username, std::optional<uint64_t> article, const TextSink& sink);
    // Reads a card file into the caller's live article: a card whose guid
    // names a live card of that article (by its id, or as the guid the card
    // keeps from its own import) replaces its question and answer, any other
    // becomes a new card that keeps its guid. A file that breaks the format,
    // or two lines that name one card, is an invalid-input error naming the
    // line; nothing is written then.
    Result<repo::ImportCounts> ImportCards(std::string_view username, uint64_t article, std::string_view file);

  private:
    std::shared_ptr<repo::LibraryCardRepository> repo_;
};

std::shared_ptr<LibraryCardService> NewLibraryCardService(std::shared_ptr<repo::LibraryCardRepository> repo);

}  // namespace tenvar::services
