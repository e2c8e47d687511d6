#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "codec/bibtex_record.hpp"
#include "support/error.hpp"

namespace tenvar::codec {

// The bound of every list a request body may carry.
inline constexpr std::size_t kMaxBibtexEntries = 10000;

// The articles of a BibTeX file, one per regular entry, in file order:
// title, author, url, note and abstract; other fields are ignored. @string
// definitions are expanded in the entries after them (and forgotten after
// the file), @comment and @preamble entries are skipped, text between
// entries is a comment. The texts are undone as TexToText says, the author
// field's people joined as BibtexAuthorsToText says, the url as written. A
// blank file has no articles.
//
// Fails with Invalid("line L: ...") naming the line of the first bad entry:
// one the parser refuses (see also ScanBibtex), one without a title field, a
// text that is not UTF-8, an @string with more than one definition or
// definitions past btparse's room for them, more than kMaxBibtexEntries
// entries, or a file with text but no entry at all.
//
// The file's bounds (see ScanBibtex) are checked before btparse sees any of
// it. `entry_begun`, when given, learns the line of each entry just before
// btparse reads it.
//
// Safe to call from any thread: btparse keeps global state, so its uses
// take turns. The server calls it in a worker process of its own (see
// services/bibtex_worker), where a fault of btparse cannot reach it.
Result<std::vector<BibtexArticle>> ReadBibtex(std::string_view text,
                                              const std::function<void(std::size_t line)>& entry_begun = {});

}  // namespace tenvar::codec
