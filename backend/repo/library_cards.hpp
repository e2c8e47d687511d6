#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "repo/clock.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// One card of an export; the texts are valid only during the visit.
struct ExportedCard {
    uint64_t id = 0;
    std::optional<std::string_view> kept_guid;  // the guid it was imported with, if any
    std::string_view deck;                      // its article's name
    std::string_view question;
    std::string_view answer;
};
using ExportedCardVisitor = std::function<Status(const ExportedCard&)>;

// One card of an import. It replaces the texts of a live card of the target
// article that `id` names or that keeps `guid`; otherwise a new card is made,
// which keeps `guid` (when not empty) for the next import of the same file.
struct ImportedCard {
    std::optional<uint64_t> id;
    std::string guid;
    std::string question;
    std::string answer;
    std::size_t line = 0;  // where the file has it
};

struct ImportCounts {
    int64_t created = 0;
    int64_t updated = 0;
};

// The flashcards of a learner's articles, read and written whole.
class LibraryCardRepository {
  public:
    LibraryCardRepository(storage::Handle db, Clock clock);

    // The live cards of the caller's live articles (or of `article` alone),
    // ordered by article and card id, handed over as the rows arrive.
    // NotFound(kArticle) when `article` is given and is not the caller's live
    // article; stops at the first failure, the database's or each's.
    Status EachCard(std::string_view username, std::optional<uint64_t> article, const ExportedCardVisitor& each);
    // In one transaction: updates question and answer of the cards whose id
    // names a live card of the article, or whose guid one of them keeps
    // (tries, wrong and review state stay), and creates the others with 0
    // tries and 0 wrong answers. Imports into one article take turns.
    // NotFound(kArticle) when the article is not the caller's live article;
    // Invalid naming both lines when two lines name the same card; on any
    // failure nothing is written.
    Result<ImportCounts> ImportCards(std::string_view username, uint64_t article, std::span<const ImportedCard> cards);

  private:
    storage::Handle DB;
    Clock clock_;
};

std::shared_ptr<LibraryCardRepository> NewLibraryCardRepository(storage::Handle db, Clock clock = Time::Now);

}  // namespace tenvar::repo
