#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace tenvar::codec {

// btparse's parser keeps a fixed stack and ends the whole process when one
// entry has about a hundred fields; no real entry has half as many.
inline constexpr std::size_t kMaxBibtexFields = 64;

// btparse builds each field's text whole, @string macros pasted in, and sums
// its length in a 32-bit int: a field of a few short macros pasted
// thousands of times wraps the sum and overflows its buffer. A field's text
// may be as long as the largest body a request may carry, but no longer.
inline constexpr std::size_t kMaxBibtexFieldBytes = std::size_t{4} << 20;
// What the parser may build for one file in all: its texts and what macros
// add to them, room for a file of the largest body to paste a few macros.
inline constexpr std::size_t kMaxBibtexExpandedBytes = std::size_t{16} << 20;
// btparse joins a field's parts in time that grows with the square of their
// number; real fields join a handful ("jan # { 1}").
inline constexpr std::size_t kMaxBibtexFieldParts = 1000;
// Braces nest a few levels in real texts; deeper nesting only costs the
// readers of accents and groups time and stack.
inline constexpr std::size_t kMaxBibtexBraceDepth = 64;

// One "@type{...}" or "@type(...)" of a BibTeX file, as written.
struct ScannedEntry {
    std::size_t line = 0;   // where its "@" stands, from 1
    std::string_view type;  // as written
    std::string_view text;  // from the "@" to the closing delimiter
    // The names that stand for a value (@string macros), in order.
    std::vector<std::string_view> macros;
    std::size_t assignments = 0;  // the "=" between a name and its value
};

// Splits a file into its entries by BibTeX's delimiters, so that the parser
// is handed one entry at a time and only entries it can survive: text
// between entries is a comment, as for BibTeX; a value is delimited by
// balanced braces or by double quotes (inside which braces balance too).
// Fails with Invalid("line L: ...") on a NUL byte, an "@" without a type
// and an opening delimiter, a character between values that is neither a
// name's, white space nor BibTeX's punctuation, an entry that is never closed, a closing brace
// with nothing to close, or more than kMaxBibtexFields fields in one entry.
Result<std::vector<ScannedEntry>> ScanBibtex(std::string_view text);

}  // namespace tenvar::codec
