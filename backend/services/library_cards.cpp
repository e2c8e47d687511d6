/*
 * Writes a learner's flashcards as a card file and reads one back into an article. Export gathers
 * lines in one buffer that goes to the sink whenever it reaches kSinkPieceBytes, with a last call
 * for the remainder. Import parses the whole file, works out which card each guid may name, and
 * leaves matching and writing to the repository.
 */
#include "services/library_cards.hpp"

#include <string>
#include <utility>
#include <vector>

#include "codec/card_file.hpp"

namespace tenvar::services {

LibraryCardService::LibraryCardService(std::shared_ptr<repo::LibraryCardRepository> repo) : repo_(std::move(repo)) {}

Status LibraryCardService::ExportCards(std::string_view username,
                                       std::optional<uint64_t> article,
                                       const TextSink& sink) {
    // The header waits in the buffer with the first cards, so a failure found before any card is
    // listed leaves the sink untouched, while a library without cards still yields a file with its
    // header.
    std::string piece = codec::CardFileHeader();
    // Reused for each card; the callback assigns all the fields it uses every time, so no text
    // carries over from the card before.
    codec::CardLine line;
    Status listed = repo_->EachCard(username, article, [&](const repo::ExportedCard& card) -> Status {
        // A card keeps the guid it came with, so that the app it came
        // from recognises it; a card made here is named by its id.
        if (card.kept_guid) {
            line.guid.assign(*card.kept_guid);
        } else {
            line.guid = codec::CardGuidOf(card.id);
        }
        line.deck.assign(card.deck);
        line.front.assign(card.question);
        line.back.assign(card.answer);
        codec::AppendCardLine(piece, line);
        if (piece.size() < kSinkPieceBytes) return {};
        Status written = sink(piece);
        piece.clear();
        return written;
    });
    if (!listed) return listed;
    return sink(piece);
}

Result<repo::ImportCounts> LibraryCardService::ImportCards(std::string_view username,
                                                           uint64_t article,
                                                           std::string_view file) {
    Result<std::vector<codec::ReadCard>> read = codec::ReadCardFile(file);
    if (!read) return Fail(std::move(read.error()));
    std::vector<repo::ImportedCard> cards;
    cards.reserve(read->size());
    for (codec::ReadCard& r : *read) {
        // Has to be read before the next line moves the guid away.
        std::optional<uint64_t> id = codec::CardIdOfGuid(r.card.guid);
        cards.push_back({id, std::move(r.card.guid), std::move(r.card.front), std::move(r.card.back), r.line});
    }
    return repo_->ImportCards(username, article, cards);
}

std::shared_ptr<LibraryCardService> NewLibraryCardService(std::shared_ptr<repo::LibraryCardRepository> repo) {
    return std::make_shared<LibraryCardService>(std::move(repo));
}

}  // namespace tenvar::services
