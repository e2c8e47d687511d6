#pragma once

#include <cstddef>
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
// cards fail too. Header lines honoured: #separator, #html, #columns,
// #guid column, #deck column; other "#key:value" headers are skipped, and so
// are blank lines and, after the headers, lines that begin with '#'.
Result<std::vector<ReadCard>> ReadCardFile(std::string_view text);

}  // namespace tenvar::codec
