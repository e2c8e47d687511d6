#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "codec/bibtex_record.hpp"

// What a process reading a BibTeX file on the server's behalf sends back:
// plain records, each a tag byte, a 32-bit length (little-endian) and that
// many bytes. Before each entry the reader sends its line (so a reader that
// fails on an entry still names it); at the end either the articles and a
// count of them, or the text of its refusal.
namespace tenvar::codec {

// The most a reader may send for one file: every article's texts within
// their bound, with room for the tags and lines.
std::size_t MaxBibtexRecordBytes();

void AppendEntryLineRecord(std::string& out, std::size_t line);
void AppendArticleRecords(std::string& out, const BibtexArticle& article);
void AppendArticlesEndRecord(std::string& out, std::size_t count);
void AppendRefusalRecord(std::string& out, std::string_view text);

// The records read back, checked as input from outside: known tags in their
// order, lengths within what was sent and within the bounds of a file's
// texts, texts in UTF-8, lines and counts as decimal numbers that agree.
struct BibtexRecords {
    enum class Outcome {
        kArticles,    // `articles` is the file's
        kRefused,     // `refusal` is the reader's text (it names the line)
        kIncomplete,  // the records stop before an end: the reader failed
        kMalformed,   // the records break their form: nothing of them is used
    };
    Outcome outcome = Outcome::kIncomplete;
    std::vector<BibtexArticle> articles;
    std::string refusal;
    std::size_t last_line = 0;  // the entry the reader began last; 0 when none
};
BibtexRecords ReadBibtexRecords(std::string_view records);

}  // namespace tenvar::codec
