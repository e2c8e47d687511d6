/*
 * Tests the text format in which cards are exported and imported: header lines starting with #,
 * then one card per record with fields for guid, deck, front and back. Writing and reading are
 * checked against each other first, then reading alone on header variants, damaged lines and
 * inputs at and past each bound. Reading yields either all the cards or one error, worded in full
 * and starting with the line where the faulty record began. The last test covers the guids that
 * encode a card's id.
 */
#include "codec/card_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tenvar::codec {
namespace card_file_test {

// Records a failure and returns no cards when the text is refused, so callers compare the size
// before they index.
std::vector<ReadCard> ReadOk(std::string_view text) {
    Result<std::vector<ReadCard>> read = ReadCardFile(text);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().text);
    return read.value_or(std::vector<ReadCard>{});
}

TEST(CardFile, TextsSurviveWriteThenRead) {
    // These texts need quoting or could be mistaken for syntax: a leading # would read as a
    // header, a lone quote as an unclosed field, a tab or line break as a separator.
    const std::vector<std::string> texts = {
        "plain",
        "say \"hi\" there",
        "\"quoted from the start\"",
        "\"",
        "tab\tinside",
        "two\nlines",
        "windows\r\nline",
        "ends in cr\r",
        "# looks like a comment",
        "#",
        "accents: àéîõü ß 中文 😀",
        "",
        "  spaced  ",
        "back\\slash",
    };
    std::string file = CardFileHeader();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The back is taken from the opposite end of the list, so a mix-up of front and back
        // shows: card 0 has "plain" in front and "back\slash" behind. Guids must differ, since a
        // repeated guid is refused.
        AppendCardLine(file, {"guid-" + std::to_string(i), texts[i], texts[i], texts[texts.size() - 1 - i]});
    }
    std::vector<ReadCard> cards = ReadOk(file);
    ASSERT_EQ(cards.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(cards[i].card.guid, "guid-" + std::to_string(i));
        EXPECT_EQ(cards[i].card.deck, texts[i]);
        EXPECT_EQ(cards[i].card.front, texts[i]);
        EXPECT_EQ(cards[i].card.back, texts[texts.size() - 1 - i]);
    }
}

TEST(CardFile, HeaderStartsWithTheLinesImportersRead) {
    const std::string header = CardFileHeader();
    // Separator and html setting have to come first, in this order; the other headers may stand
    // anywhere. The column numbers count from 1 and must agree with the order in #columns.
    EXPECT_EQ(header.rfind("#separator:tab\n#html:false\n", 0), 0u) << header;
    EXPECT_NE(header.find("#columns:guid\tdeck\tfront\tback\n"), std::string::npos);
    EXPECT_NE(header.find("#guid column:1\n"), std::string::npos);
    EXPECT_NE(header.find("#deck column:2\n"), std::string::npos);
}

TEST(CardFile, QuotedFieldsSpanLinesAndLinesCountFromTheirStart) {
    std::vector<ReadCard> cards = ReadOk("#separator:tab\n\"a\nb\nc\"\tback one\nq2\ta2\n");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].card.front, "a\nb\nc");
    EXPECT_EQ(cards[0].line, 2u);
    EXPECT_EQ(cards[1].line, 5u);
}

TEST(CardFile, HeaderVariants) {
    struct Case {
        std::string_view name;
        std::string_view file;
        std::string_view guid, front, back;
    };
    // Without headers the fields are front, back and an optional guid. Where only the guid and
    // deck columns are numbered, front and back take the remaining ones in order. In the html row
    // tags are handled before entities, so &lt;b&gt; survives as the visible text <b>. Headers
    // that are not known, blank lines and later # lines yield no card.
    const Case cases[] = {
        {"no headers: front, back", "q\ta\n", "", "q", "a"},
        {"no headers: front, back, guid", "q\ta\tg1\n", "g1", "q", "a"},
        {"columns by name, any order", "#columns:Back\tGuid\tFront\na\tg\tq\n", "g", "q", "a"},
        {"question and answer names", "#columns:question\tanswer\nq\ta\n", "", "q", "a"},
        {"guid and deck columns without names", "#guid column:1\n#deck column:2\ng\tdeck\tq\ta\n", "g", "q", "a"},
        {"comma", "#separator:comma\n\"q, with comma\",a\n", "", "q, with comma", "a"},
        {"semicolon by its sign", "#separator:;\nq;a\n", "", "q", "a"},
        {"columns after separator", "#separator:Semicolon\n#columns:guid;front;back\ng;q;a\n", "g", "q", "a"},
        {"html", "#html:true\nq<br>two &amp; &lt;b&gt;\ta\n", "", "q\ntwo & <b>", "a"},
        {"other headers and blank lines skipped", "#notetype:Basic\n#tags:x\n\nq\ta\n\n# note\n", "", "q", "a"},
        {"crlf lines", "#separator:tab\r\nq\ta\r\n", "", "q", "a"},
        {"byte order mark", "\xEF\xBB\xBFq\ta\n", "", "q", "a"},
        {"no final line break", "q\ta", "", "q", "a"},
    };
    for (const Case& c : cases) {
        std::vector<ReadCard> cards = ReadOk(c.file);
        ASSERT_EQ(cards.size(), 1u) << c.name;
        EXPECT_EQ(cards[0].card.guid, c.guid) << c.name;
        EXPECT_EQ(cards[0].card.front, c.front) << c.name;
        EXPECT_EQ(cards[0].card.back, c.back) << c.name;
    }
}

TEST(CardFile, BadLinesNameTheirLine) {
    struct Case {
        std::string_view file;
        std::string_view error;
    };
    const Case cases[] = {
        {"q\ta\nonly front\n", "line 2: missing back"},
        {"q\ta\nq\ta\tg\textra\n", "line 2: too many fields (4, at most 3)"},
        {"q\ta\n\n\"never closed\ta\nmore\n", "line 3: a quoted field has no closing quote"},
        {"\"q\"x\ta\n", "line 1: text after the closing quote of a field"},
        {"#separator:nope\nq\ta\n", "line 1: unknown separator \"nope\""},
        {"#html:maybe\n", "line 1: #html must be true or false"},
        {"#separator:tab\n#columns:guid\tfront\n", "line 2: #columns names no back column"},
        {"#guid column:0\n", "line 1: #guid column must be a column number from 1"},
        {"q\ta\nq\t\xFF\n", "line 2: not UTF-8 text"},
        {"q\ta\nq\ta\nq\t\xC0\x80\n", "line 3: not UTF-8 text"},
        {std::string_view("q\ta\nq\0\ta\n", 9), "line 2: NUL byte in the text"},
        {"#guid column:1\n#deck column:2\ng\td\tq\n", "line 3: missing back"},
        {"q\ta\tg1\nq\ta\tg2\nq\ta\tg1\n", "line 3: the same guid as line 1"},
        {"q\ta\t g1 \n\n\"q\nq\"\ta\tg1\n", "line 3: the same guid as line 1"},
        {"#guid column:1\n#deck column:2\ng\td\tq\ta\ng\td2\tq2\ta2\n", "line 4: the same guid as line 3"},
    };
    for (const Case& c : cases) {
        Result<std::vector<ReadCard>> read = ReadCardFile(c.file);
        ASSERT_FALSE(read.has_value()) << c.file;
        EXPECT_EQ(read.error().text, c.error) << c.file;
        EXPECT_EQ(read.error().kind, Error::Kind::kInvalidInput);
    }
}

TEST(CardFile, AtMostTheBoundOfCards) {
    std::string file;
    for (std::size_t i = 0; i < kMaxCardsPerFile; ++i) file += "q\ta\n";
    EXPECT_EQ(ReadOk(file).size(), kMaxCardsPerFile);
    file += "one\ttoo many\n";
    Result<std::vector<ReadCard>> read = ReadCardFile(file);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text, "line 10001: at most 10000 cards can be imported at once");
}

// A line is read no further than one field past its layout's width: the
// count of fields is still told, but what lies past it is never kept.
TEST(CardFile, LinesAndHeadersWiderThanTheLayoutAreRefused) {
    // Two names plus 998 more tabs give 1000 columns, the last ones with empty names; one more tab
    // gives 1001.
    const std::string columns_at_bound = "#columns:front\tback" + std::string(998, '\t') + "\nq\ta\n";
    const std::string columns_past_bound = "#columns:front\tback" + std::string(999, '\t') + "\nq\ta\n";
    // The x's alone fill the 16384 bytes, so the names before them push the header past its bound.
    const std::string long_columns = "#columns:front\tback\t" + std::string(16 << 10, 'x') + "\n";
    const std::string long_guid = "q\ta\t" + std::string(kMaxGuidBytes + 1, 'g') + "\n";
    struct Case {
        std::string_view name;
        // Owns its text, unlike the views beside it, because rows are built by concatenation and a
        // view of such a temporary would dangle.
        std::string file;
        std::string_view error;  // empty: read
    };
    // Fields past the width are still parsed for quotes: the line break within "y" does not end
    // the record, which therefore has 5 fields, and an open quote out there is still an error.
    // Four million tabs separate 4000001 fields.
    const Case cases[] = {
        {"four million separators", "q\ta\n" + std::string(4'000'000, '\t') + "\n",
         "line 2: too many fields (4000001, at most 3)"},
        {"quoted fields past the width", "q\ta\tg\t\"x\"\t\"y\n\"\n", "line 1: too many fields (5, at most 3)"},
        {"an unclosed quote past the width", "q\ta\tg\tx\t\"open\n", "line 1: a quoted field has no closing quote"},
        {"as wide as #columns allows", "#columns:guid\tfront\tback\tnotes\ng\tq\ta\tn\n", ""},
        {"one wider than #columns", "#columns:guid\tfront\tback\ng\tq\ta\tn\n",
         "line 2: too many fields (4, at most 3)"},
        {"#columns naming the most columns", columns_at_bound, ""},
        {"#columns naming too many columns", columns_past_bound, "line 1: #columns names more than 1000 columns"},
        {"#columns too long", long_columns, "line 1: #columns is longer than 16384 bytes"},
        {"guid at its bound", "q\ta\t" + std::string(kMaxGuidBytes, 'g') + "\n", ""},
        {"guid past its bound", long_guid, "line 1: a guid longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        Result<std::vector<ReadCard>> read = ReadCardFile(c.file);
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << c.name << ": " << (read ? "" : read.error().text);
            continue;
        }
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error().text, c.error) << c.name;
    }
}

TEST(CardFile, GuidsOfCardsMadeHereNameTheirIds) {
    EXPECT_EQ(CardGuidOf(0), "tenvar-card-0");
    EXPECT_EQ(CardGuidOf(18446744073709551615u), "tenvar-card-18446744073709551615");
    struct Case {
        std::string_view guid;
        std::optional<uint64_t> id;
    };
    // An id is recognised only after the exact, case-sensitive prefix and only if digits make up
    // the whole rest. The largest 64-bit value passes and the next one gives no id instead of
    // wrapping round to 0. Foreign guids simply have no id.
    const Case cases[] = {
        {"tenvar-card-30", 30},
        {"tenvar-card-18446744073709551615", 18446744073709551615u},
        {"tenvar-card-18446744073709551616", std::nullopt},
        {"tenvar-card-", std::nullopt},
        {"tenvar-card-3x", std::nullopt},
        {"tenvar-card--3", std::nullopt},
        {"Tenvar-card-3", std::nullopt},
        {"f7Hq;N%1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CardIdOfGuid(c.guid), c.id) << c.guid;
}

}  // namespace card_file_test
}  // namespace tenvar::codec
