#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

// Plain-text card files as flashcard apps import them: a few "#key:value"
// header lines, then one card per line, fields split by the separator.
namespace tenvar::codec {

// One request's cards become one transaction's rows; ten thousand is far
// beyond any deck a person studies from one article, and keeps the work of a
// request bounded.
inline constexpr std::size_t kMaxCardsPerFile = 10000;

// A guid is kept beside its card and looked up by an index; flashcard apps
// write ten to forty characters, and an index entry must stay well under
// PostgreSQL's limit for one.
inline constexpr std::size_t kMaxGuidBytes = 1024;

// The guid of a card made here, stable for the card's life, so that an app
// importing the file again updates its notes instead of adding copies.
std::string CardGuidOf(uint64_t id);
// The card id such a guid names; none for any other guid.
std::optional<uint64_t> CardIdOfGuid(std::string_view guid);

struct CardLine {
    std::string guid;  // empty: the file gave none
    std::string deck;  // empty: the file gave none
    std::string front;
    std::string back;
};

// The header lines of a written file, ending in a line feed.
std::string CardFileHeader();
// Appends one card as a line (guid, deck, front, back, tab-separated).
void AppendCardLine(std::string& out, const CardLine& card);

// A card read back, with the line it began on (lines count from 1).
struct ReadCard {
    CardLine card;
    std::size_t line = 0;
};

// Reads a whole card file. A file that breaks the format fails with an
// invalid-input error "line L: what is wrong"; more than kMaxCardsPerFile
// cards fail too, and so do two lines with the same guid (the error names
// both) and a guid longer than kMaxGuidBytes. A line is read no further than
// one field past the widest line the headers allow, so no line costs more
// than its width in fields. Header lines honoured: #separator, #html, #columns,
// #guid column, #deck column; other "#key:value" headers are skipped, and so
// are blank lines and, after the headers, lines that begin with '#'.
Result<std::vector<ReadCard>> ReadCardFile(std::string_view text);

}  // namespace tenvar::codec
