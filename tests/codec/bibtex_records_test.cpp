// The records a BibTeX worker sends back are read as input from outside.
#include "codec/bibtex_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tenvar::codec {
namespace bibtex_records_test {

using Outcome = BibtexRecords::Outcome;

// The tab in use and the line break in description show that control characters pass through the
// records unescaped. Leaving out the link gives an article without one, which must not come back
// as an empty link.
BibtexArticle Article(std::size_t line, std::string name, std::optional<std::string> link = std::nullopt) {
    BibtexArticle a;
    a.line = line;
    a.name = std::move(name);
    a.authors = "Smith, J.";
    a.use = "exam\tprep";
    a.description = "line one\nline two";
    a.link = std::move(link);
    return a;
}

// Builds a record by hand, so that tests can send forms the Append functions would not produce:
// one tag byte, the payload's size as four bytes with the lowest first, then the payload. A
// payload of 3 bytes gets the size bytes 03 00 00 00.
std::string Raw(char tag, std::string_view payload) {
    std::string out(1, tag);
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((payload.size() >> shift) & 0xFF);
    return out + std::string(payload);
}

TEST(BibtexRecords, ArticlesAndRefusalsComeBackAsSent) {
    std::string records;
    AppendEntryLineRecord(records, 1);
    AppendEntryLineRecord(records, 7);
    AppendArticleRecords(records, Article(7, "Spaced {repetition}", "https://example.org/a"));
    AppendEntryLineRecord(records, 9);
    AppendArticleRecords(records, Article(9, ""));
    AppendArticlesEndRecord(records, 2);
    BibtexRecords read = ReadBibtexRecords(records);
    ASSERT_EQ(read.outcome, Outcome::kArticles);
    ASSERT_EQ(read.articles.size(), 2u);
    EXPECT_EQ(read.last_line, 9u);
    const BibtexArticle sent = Article(7, "Spaced {repetition}", "https://example.org/a");
    EXPECT_EQ(read.articles[0].line, 7u);
    EXPECT_EQ(read.articles[0].name, sent.name);
    EXPECT_EQ(read.articles[0].authors, sent.authors);
    EXPECT_EQ(read.articles[0].use, sent.use);
    EXPECT_EQ(read.articles[0].description, sent.description);
    EXPECT_EQ(read.articles[0].link, sent.link);
    EXPECT_EQ(read.articles[1].link, std::nullopt);

    std::string refused;
    AppendEntryLineRecord(refused, 3);
    AppendRefusalRecord(refused, "line 3: entry has no title");
    read = ReadBibtexRecords(refused);
    EXPECT_EQ(read.outcome, Outcome::kRefused);
    EXPECT_EQ(read.refusal, "line 3: entry has no title");
}

TEST(BibtexRecords, WhatBreaksTheirFormIsNotUsed) {
    std::string one;
    AppendArticleRecords(one, Article(2, "t"));
    std::string end;
    AppendArticlesEndRecord(end, 1);
    std::string begun;
    AppendEntryLineRecord(begun, 5);
    // Four zero bytes have the right size for a line number, so it is the value 0 that gets
    // refused, as lines count from 1.
    const std::string line_zero = Raw('L', std::string(4, '\0'));
    struct Case {
        const char* what;
        std::string records;
        Outcome outcome;
        std::size_t last_line;
    };
    // Records that merely stop too early are incomplete; those that more bytes could not mend are
    // malformed. In the last row the size says 3 bytes but 2 follow, so it is incomplete. Payloads
    // with NUL bytes are given an explicit length, since a plain literal would end at the first
    // NUL.
    const Case cases[] = {
        {"nothing", "", Outcome::kIncomplete, 0},
        {"no end", begun + one, Outcome::kIncomplete, 5},
        {"cut inside a record", begun + (one + end).substr(0, one.size() + 3), Outcome::kIncomplete, 5},
        {"cut inside an article", begun + one.substr(0, one.size() - 2), Outcome::kIncomplete, 5},
        {"a count that disagrees", one + Raw('E', std::string("\x02\0\0\0", 4)), Outcome::kMalformed, 0},
        {"an unknown tag", begun + Raw('X', "") + one + end, Outcome::kMalformed, 5},
        {"texts out of order", Raw('A', std::string("\x02\0\0\0", 4)) + Raw('W', "") + Raw('T', ""),
         Outcome::kMalformed, 0},
        {"a text that is not UTF-8",
         Raw('A', std::string("\x02\0\0\0", 4)) + Raw('T', "\xC3\x28") + Raw('W', "") + Raw('N', "") + Raw('D', "") +
             end,
         Outcome::kMalformed, 0},
        {"a line of nought", line_zero, Outcome::kMalformed, 0},
        {"a line that is not four bytes", Raw('L', "12"), Outcome::kMalformed, 0},
        {"records after the end", one + end + begun, Outcome::kMalformed, 0},
        {"a refusal after articles", one + Raw('R', "line 2: no"), Outcome::kMalformed, 0},
        {"a refusal that is not UTF-8", Raw('R', "\xFF"), Outcome::kMalformed, 0},
        {"a length past the records", Raw('T', "abc").substr(0, 5) + std::string("\xFF\xFF", 2), Outcome::kIncomplete,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BibtexRecords read = ReadBibtexRecords(c.records);
        EXPECT_EQ(read.outcome, c.outcome);
        // Articles are handed out only after a valid end record, so even a complete first article
        // is dropped here.
        EXPECT_TRUE(read.articles.empty());
        // For malformed records the last_line column is not compared; for incomplete ones it tells
        // which entry the sender had reached.
        if (c.outcome != Outcome::kMalformed) {
            EXPECT_EQ(read.last_line, c.last_line);
        }
    }
}

}  // namespace bibtex_records_test
}  // namespace tenvar::codec
