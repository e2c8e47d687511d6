/*
 * Tests the BibTeX writer and reader, together and apart. The round trip sends awkward texts
 * through both and expects them back byte for byte, while the writer tests pin the exact output
 * and the reader tests feed hand-written files, good and bad. Reading gives either the whole list
 * of articles or one error that starts with the line at fault, so a single bad entry refuses the
 * good ones before it too. The writer appends to its output, which lets several entries build up
 * one file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/bibtex_reader.hpp"
#include "codec/bibtex_writer.hpp"

namespace tenvar::codec {
namespace bibtex_test {

// On a failed reading this records the failure and returns an empty list, so callers must check
// the size before they index. The conditional in the message keeps error() from being called on a
// result that holds a value.
std::vector<BibtexArticle> WriteThenRead(const std::vector<BibtexArticle>& articles) {
    std::string file;
    for (const BibtexArticle& a : articles) AppendBibtexEntry(file, a);
    auto parsed = ReadBibtex(file);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text) << "\n" << file;
    return parsed ? *parsed : std::vector<BibtexArticle>{};
}

TEST(BibtexRoundTrip, EveryTextComesBackUnchanged) {
    // Each text is used as title, authors, note and abstract alike, because these pass through
    // different writing rules. The empty text matters as well: its title is written as {} and its
    // other fields are left out, yet all must come back empty.
    const char* texts[] = {
        "plain",
        "",
        "\"double\" and 'single' quotes",
        "{balanced} {{nested}} braces",
        "unbalanced { open",
        "unbalanced } close",
        "} backwards {",
        "% & # $ _ ~ ^",
        "back\\slash \\textbf{not a command} \\\\ \\'e",
        "accents: é ü ñ ç ß 漢字 😀",
        "tab\there",
        "line\nbreak\n\ntwo breaks\r\nand a CRLF",
        "  leading, trailing and  double  spaces  ",
        "\n starts and ends with a break \n",
        "@misc{inner, title={x}} and a comma, here",
        "control \x01 \x1f \x7f characters",
        "\\char13{} written by hand",
        "~tie and \\{escaped\\}",
        // A tab alone between braces, quotes or parentheses is read as a space.
        "\t",
        "(\t)",
        "a^\t\"b",
        "x~\t(y",
        "\"\t",
        "Spaced repcommand\\noop[1]^\t",
        "{x}\t",
        "x{\t}y",
        "\x01\t",
        "\\\t\t",
    };
    std::vector<BibtexArticle> articles;
    // Ids differ so that each entry gets its own key, which the writer forms from the id.
    uint64_t id = 1;
    for (const char* text : texts) {
        BibtexArticle a;
        a.id = id++;
        a.name = text;
        a.authors = text;
        a.use = text;
        a.description = text;
        // The link holds %, &, _ and #, which are escaped in texts but must stay as they are in a
        // url.
        a.link = "https://example.org/p?q=1&r=a_b%20c#x";
        articles.push_back(a);
    }
    const std::vector<BibtexArticle> read = WriteThenRead(articles);
    // Stops here on a mismatch, since the loop below indexes both lists by the same position.
    ASSERT_EQ(read.size(), articles.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(read[i].name, articles[i].name);
        EXPECT_EQ(read[i].authors, articles[i].authors);
        EXPECT_EQ(read[i].use, articles[i].use);
        EXPECT_EQ(read[i].description, articles[i].description);
        EXPECT_EQ(read[i].link, articles[i].link);
    }
}

TEST(BibtexWriter, WritesOneMiscEntryPerArticleAndLeavesEmptyFieldsOut) {
    BibtexArticle a;
    a.id = 42;
    a.name = "50% of {it}";
    a.description = "a_b";
    std::string out;
    AppendBibtexEntry(out, a);
    // The title's %, { and } and the abstract's _ each get a backslash. The fields left empty,
    // authors and use, do not appear, and the last field has no comma after it.
    EXPECT_EQ(out, "@misc{tenvar42,\n  title = {50\\% of \\{it\\}},\n  abstract = {a\\_b}\n}\n\n");

    BibtexArticle empty;
    empty.id = 7;
    // A link that is present but empty is left out like a missing one. The title is the exception:
    // it is written even when empty, since the reader refuses an entry without a title.
    empty.link = "";
    out.clear();
    AppendBibtexEntry(out, empty);
    EXPECT_EQ(out, "@misc{tenvar7,\n  title = {}\n}\n\n");
}

TEST(BibtexWriter, LinksStayVerbatimButForWhatWouldBreakTheEntry) {
    struct Case {
        const char* link;
        const char* url;
    };
    // Balanced braces can stay, because the url's closing brace is still found. A lone { would
    // shift the nesting and becomes %7B, its byte value in hex; a line break becomes %0A.
    const Case cases[] = {
        {"https://example.org/a_b%20c?x=1&y=2#f~g", "https://example.org/a_b%20c?x=1&y=2#f~g"},
        {"https://example.org/{x}", "https://example.org/{x}"},
        {"https://example.org/{x", "https://example.org/%7Bx"},
        {"a\nb", "a%0Ab"},
    };
    for (const Case& c : cases) {
        BibtexArticle a;
        a.link = c.link;
        std::string out;
        AppendBibtexEntry(out, a);
        EXPECT_NE(out.find(std::string("url = {") + c.url + "}"), std::string::npos) << out;
    }
}

TEST(BibtexReader, ImportsAReferenceManagersExport) {
    // The raw string needs its own delimiter, because the journal line contains a parenthesis
    // followed by a quote, which would end a plain raw string.
    const std::string file = R"bib(% Encoding: UTF-8
@string{jcs = "Journal of Cognitive Science"}

@article{smith_2019_learning,
	title = {{Learning} to {Learn}: a {Review}},
	volume = {12},
	url = {https://example.org/a_b%20c},
	journal = jcs # " (online)",
	author = {Smith, John and M{\"u}ller, J{\"o}rg and {\'E}mile Zola},
	year = 2019,
	month = jan,
	note = {Read for the {\c{c}}hapter 3 \& 4 ---} # jcs,
	abstract = "Spaced repetition {"works"} at 50\% of the \emph{cost}.",
}

@comment{jabref-meta: databaseType:bibtex;}
@preamble{ "\newcommand{\noop}[1]{}" }
@book(second, TITLE = "Second")
)bib";
    auto parsed = ReadBibtex(file);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    // The @string, @comment and @preamble blocks yield no articles, so only @article and @book
    // count, the latter with parentheses and an upper-case field name.
    ASSERT_EQ(parsed->size(), 2u);
    const BibtexArticle& a = (*parsed)[0];
    EXPECT_EQ(a.line, 4u);
    EXPECT_EQ(a.name, "Learning to Learn: a Review");
    // The "and" stays between the people because two of the names hold commas themselves.
    EXPECT_EQ(a.authors, "Smith, John and Müller, Jörg and Émile Zola");
    EXPECT_EQ(a.link, "https://example.org/a_b%20c");
    // The # operator joins the braced text and the macro's value without a space; \& becomes a
    // plain & and the accent command a single letter.
    EXPECT_EQ(a.use, "Read for the çhapter 3 & 4 ---Journal of Cognitive Science");
    EXPECT_EQ(a.description, "Spaced repetition \"works\" at 50% of the cost.");
    EXPECT_EQ((*parsed)[1].name, "Second");
    EXPECT_EQ((*parsed)[1].line, 18u);
    EXPECT_FALSE((*parsed)[1].link.has_value());
}

TEST(BibtexReader, RefusesABadFileNamingTheLine) {
    struct Case {
        const char* what;
        std::string file;
        const char* error_start;
    };
    const std::string good = "@misc{a, title = {A}}\n@misc{b, title = {B}}\n";
    std::string many_fields = "@misc{k, title = {t}";
    // With the title this makes 101 fields, past the bound of 64.
    for (int i = 0; i < 100; ++i) many_fields += ", f" + std::to_string(i) + " = {x}";
    many_fields += "}";
    const Case cases[] = {
        {"never closed", good + "@misc{c, title = {C}\n\n", "line 3: entry not closed"},
        {"a syntax error", good + "@misc{c,\n title = {C} junk}\n", "line 4: "},
        {"no title", good + "\n@misc{c, author = {X}}\n", "line 4: entry has no title"},
        {"a syntax error next to a format string", good + "@misc{c, title = {%s} \"%n%s%n\"}", "line 3: "},
        {"a character the lexer cannot read", good + "@misc{c, title = \\x}", "line 3: unexpected character"},
        {"a stray closing brace", good + "@misc(c, title = {C} })\n", "line 3: "},
        {"an @ without a type", good + "@ {x}\n", "line 3: "},
        {"a NUL byte", good + std::string("@misc{c, title = {\0}}", 21), "line 3: NUL byte"},
        {"invalid UTF-8", good + "@misc{c, title = {\xC3\x28}}", "line 3: text is not valid UTF-8"},
        {"two definitions in one @string", good + "@string{a = \"x\", b = a # a}",
         "line 3: one definition per @string"},
        {"macros past the bound", good + "@string{a = {" + std::string(200000, 'x') + "}}\n@string{b = a # a}",
         "line 4: @string definitions too long"},
        {"not BibTeX at all", "{\"name\": \"json\"}", "line 1: no BibTeX entry found"},
        {"too many fields", good + many_fields, "line 3: more than 64 fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = ReadBibtex(c.file);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind, Error::Kind::kInvalidInput);
        // rfind from position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ(parsed.error().text.rfind(c.error_start, 0), 0u) << parsed.error().text;
    }
}

TEST(BibtexReader, ReadsEmptyFilesAsNoArticlesAndBoundsTheEntries) {
    // A blank file is an empty list and not an error, unlike a file with text but no entry.
    for (const char* blank : {"", " \n\t\r\n"}) {
        auto parsed = ReadBibtex(blank);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_TRUE(parsed->empty());
    }
    std::string file;
    for (std::size_t i = 0; i <= kMaxBibtexEntries; ++i) file += "@misc{k, title = {t}}\n";
    auto parsed = ReadBibtex(file);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().text.find("at most 10000"), std::string::npos) << parsed.error().text;
    EXPECT_EQ(parsed.error().text.rfind("line 10001: ", 0), 0u) << parsed.error().text;
}

TEST(BibtexReader, ReadsWindowsLineBreaks) {
    auto parsed = ReadBibtex("@misc{k,\r\n  title = {two\r\nlines},\r\n  note = 2001\r\n}\r\n@misc{j, title = {x}}");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].name, "two lines");
    EXPECT_EQ((*parsed)[0].use, "2001");
    EXPECT_EQ((*parsed)[1].line, 6u);
}

TEST(BibtexReader, ForgetsOneFilesMacrosBeforeTheNext) {
    ASSERT_TRUE(ReadBibtex("@string{mine = \"defined\"}\n@misc{a, title = mine}").has_value());
    // An undefined macro reads as empty text, not as an error. Had the first file's macro
    // survived, the title would be "xdefined".
    auto parsed = ReadBibtex("@misc{a, title = \"x\" # mine}");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    EXPECT_EQ((*parsed)[0].name, "x");
}

}  // namespace bibtex_test
}  // namespace tenvar::codec
