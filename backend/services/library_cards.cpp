#include "services/library_cards.hpp"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "codec/card_file.hpp"

namespace tenvar::services {

namespace {

// A card's guid in our files: stable for the card's life, so an app that
// imports the file again updates its notes instead of adding copies.
constexpr std::string_view kGuidPrefix = "tenvar-card-";

// Pieces of about this size go to the sink: few enough calls, little held.
constexpr std::size_t kPieceBytes = 64 << 10;

std::string GuidOf(uint64_t id) { return std::string(kGuidPrefix) + std::to_string(id); }

std::optional<uint64_t> IdOfGuid(std::string_view guid) {
    if (guid.substr(0, kGuidPrefix.size()) != kGuidPrefix) return std::nullopt;
    guid.remove_prefix(kGuidPrefix.size());
    uint64_t id = 0;
    auto [end, ec] = std::from_chars(guid.data(), guid.data() + guid.size(), id);
    if (guid.empty() || ec != std::errc() || end != guid.data() + guid.size()) return std::nullopt;
    return id;
}

class libraryCardService final : public LibraryCardService {
  public:
    explicit libraryCardService(std::shared_ptr<repo::LibraryCardRepository> repo) : repo_(std::move(repo)) {}

    Status ExportCards(std::string_view username, std::optional<uint64_t> article, const TextSink& sink) override {
        std::string piece = codec::CardFileHeader();
        codec::CardLine line;
        Status listed = repo_->EachCard(username, article, [&](const repo::ExportedCard& card) -> Status {
            line.guid = GuidOf(card.id);
            line.deck.assign(card.deck);
            line.front.assign(card.question);
            line.back.assign(card.answer);
            codec::AppendCardLine(piece, line);
            if (piece.size() < kPieceBytes) return {};
            Status written = sink(piece);
            piece.clear();
            return written;
        });
        if (!listed) return listed;
        return sink(piece);
    }

    Result<repo::ImportCounts> ImportCards(std::string_view username,
                                           uint64_t article,
                                           std::string_view file) override {
        Result<std::vector<codec::ReadCard>> read = codec::ReadCardFile(file);
        if (!read) return Fail(std::move(read.error()));
        std::vector<repo::ImportedCard> cards;
        cards.reserve(read->size());
        for (codec::ReadCard& r : *read) {
            cards.push_back({IdOfGuid(r.card.guid), std::move(r.card.front), std::move(r.card.back)});
        }
        return repo_->ImportCards(username, article, cards);
    }

  private:
    std::shared_ptr<repo::LibraryCardRepository> repo_;
};

}  // namespace

std::shared_ptr<LibraryCardService> NewLibraryCardService(std::shared_ptr<repo::LibraryCardRepository> repo) {
    return std::make_shared<libraryCardService>(std::move(repo));
}

}  // namespace tenvar::services
