/*
 * Checks that text put into Markdown or YAML keeps its characters without gaining a meaning there.
 * Two helpers turn the appending escapers into functions that return a string, which the table
 * tests compare with exact results. The last test drives one MarkdownWriter through two articles
 * and compares the whole output, so a change in section order or blank lines fails as well.
 */
#include "codec/markdown_writer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tenvar::codec {
namespace markdown_writer_test {

// The continuation is what starts each line after a break, such as the quote mark "> "; nullopt
// means the text has to stay on one line.
std::string Markdown(std::string_view text, std::optional<std::string_view> continuation) {
    std::string out;
    AppendMarkdownText(out, text, continuation);
    return out;
}

std::string Yaml(std::string_view text) {
    std::string out;
    AppendYamlQuoted(out, text);
    return out;
}

TEST(MarkdownText, EscapesWhatMarkdownGivesAMeaning) {
    struct Case {
        std::string_view text;
        std::string_view markdown;
    };
    // A block mark needs only its first character escaped, so --- becomes \---. A list number is
    // escaped at its delimiter, as in 1\. first, because Markdown shows a backslash before a digit
    // as it is.
    const Case cases[] = {
        {"plain words, kept: as they are.", "plain words, kept: as they are."},
        {"", ""},
        // Inline constructs anywhere in a line.
        {"*em* _em_ **b** `code`", "\\*em\\* \\_em\\_ \\*\\*b\\*\\* \\`code\\`"},
        {"[x](y) ![i](j)", "\\[x\\](y) !\\[i\\](j)"},
        {"<b>bold</b> <http://a.example>", "\\<b>bold\\</b> \\<http://a.example>"},
        {"&amp; &#65; &copy", "\\&amp; \\&\\#65; \\&copy"},
        {"back\\slash\\", "back\\\\slash\\\\"},
        {"~~s~~ | cell | $x$ #tag", "\\~\\~s\\~\\~ \\| cell \\| \\$x\\$ \\#tag"},
        // Block starts only at a line's start; the same characters inside a line stay.
        {"# heading", "\\# heading"},
        {"> quote > inside", "\\> quote > inside"},
        {"- item - inside", "\\- item - inside"},
        {"+ item", "\\+ item"},
        {"---", "\\---"},
        {"===", "\\==="},
        {"1. first", "1\\. first"},
        {"2024) year 1.", "2024\\) year 1."},
        {"12x. not a list", "12x. not a list"},
        {"key: value, 'single' \"double\"", "key: value, 'single' \"double\""},
        // Blanks at a line's edges and control characters as character references.
        {"  two before, two after  ", "&#32;&#32;two before, two after&#32;&#32;"},
        {"    code?", "&#32;&#32;&#32;&#32;code?"},
        {"\ttab\tinside", "&#9;tab&#9;inside"},
        {"cr\r\x01\x7f", "cr&#13;&#1;&#127;"},
        {"   - still escaped", "&#32;&#32;&#32;\\- still escaped"},
        {"unicode: ü 日本 🙂\xC2\xA0", "unicode: ü 日本 🙂\xC2\xA0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No text in this table holds a line feed, so the result must be the same with and without
        // a continuation. A carriage return does not count as a break.
        EXPECT_EQ(Markdown(c.text, "> "), c.markdown);
        EXPECT_EQ(Markdown(c.text, std::nullopt), c.markdown);
    }
}

TEST(MarkdownText, LineBreaksStayInsideTheirBlock) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> continuation;
        std::string_view markdown;
    };
    // A break inside the text becomes a backslash, a line feed and the continuation. In the case
    // with an empty middle line, the backslash keeps that line from being blank, which would split
    // the paragraph.
    const Case cases[] = {
        {"one\ntwo", "> ", "one\\\n> two"},
        {"one\ntwo", "  ", "one\\\n  two"},
        {"one\ntwo", "", "one\\\ntwo"},
        // Each line starts afresh: its blanks and block starts are escaped.
        {"a\n- b\n  c \n# d", "> ", "a\\\n> \\- b\\\n> &#32;&#32;c&#32;\\\n> \\# d"},
        // An empty line is a hard break of its own.
        {"a\n\nb", "> ", "a\\\n> \\\n> b"},
        {"\nb", "  ", "\\\n  b"},
        // A hard break cannot end a block: breaks at the end are references.
        {"a\n", "> ", "a&#10;"},
        {"a\n\n", "> ", "a&#10;&#10;"},
        {"\n", "> ", "&#10;"},
        {"a\r\nb", "> ", "a&#13;\\\n> b"},
        // On one line (a heading), every break is a reference.
        {"one\ntwo\n", std::nullopt, "one&#10;two&#10;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Markdown(c.text, c.continuation), c.markdown);
    }
}

TEST(YamlQuoted, EscapesEverythingADoubleQuotedScalarCannotHold) {
    struct Case {
        std::string_view text;
        std::string_view yaml;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"Title: with - # and 'single'", "\"Title: with - # and 'single'\""},
        {"say \"hi\" \\ back", "\"say \\\"hi\\\" \\\\ back\""},
        {"two\nlines\r\n\ttab", "\"two\\nlines\\r\\n\\ttab\""},
        {std::string_view("\0\a\b\v\f\x1b\x01\x1f\x7f", 9), "\"\\0\\a\\b\\v\\f\\e\\x01\\x1F\\x7F\""},
        // C1 controls, YAML 1.1's next line, line and paragraph separators, BOM, non-characters.
        {"\xC2\x80|\xC2\x85|\xC2\x9F|\xE2\x80\xA8|\xE2\x80\xA9|\xEF\xBB\xBF|\xEF\xBF\xBE|\xEF\xBF\xBF",
         "\"\\x80|\\N|\\x9F|\\L|\\P|\\uFEFF|\\uFFFE|\\uFFFF\""},
        // Printable text beside them stays as it is.
        {"\xC2\xA0 ü \xE2\x80\xA7 \xEF\xBF\xBD 日本 🙂", "\"\xC2\xA0 ü \xE2\x80\xA7 \xEF\xBF\xBD 日本 🙂\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Yaml(c.text), c.yaml);
    }
}

TEST(MarkdownWriter, WritesANoteInItsSections) {
    MarkdownWriter w;
    MarkdownArticle a;
    a.id = 7;
    a.name = "A *title*";
    a.authors = "Lee, Ann";
    a.use = "";
    a.description = "about\nit";
    // At its offset of 7200 seconds this instant reads 14:30, but the output has 12:30:00.12Z.
    a.created_at = Time{1717417800, 120000000, 7200};  // shown in UTC whatever its zone
    a.updated_at = Time{1717417801, 0, 0};
    w.Article(a);
    // Link is called after Article, yet the address lands in the front matter, between authors and
    // created. The second article gets no Link call and shows links: [] instead.
    w.Link("https://a.example/x?y=\"1\"");
    // A group heading is written when the number changes: both quotes of group 1 share one
    // heading, then 2 opens the next.
    w.Quote(1, "first");
    w.Quote(1, "second\nline");
    w.Quote(2, "- third");
    // The answer is indented by two spaces in the output, which keeps it inside the question's
    // list item.
    w.Card("Q?", "A!");
    // The reused struct keeps both times. An empty name still gives a title line and a bare #,
    // while an empty description drops its section, and without quotes or cards their headings are
    // left out too.
    a.id = 8;
    a.name = "";
    a.authors = "";
    a.description = "";
    w.Article(a);
    w.End();
    EXPECT_EQ(w.TakeText(),
              "---\n"
              "title: \"A *title*\"\n"
              "authors: \"Lee, Ann\"\n"
              "links:\n"
              "  - \"https://a.example/x?y=\\\"1\\\"\"\n"
              "created: \"2024-06-03T12:30:00.12Z\"\n"
              "updated: \"2024-06-03T12:30:01Z\"\n"
              "id: \"tenvar-article-7\"\n"
              "---\n\n"
              "# A \\*title\\*\n\n"
              "## Description\n\n"
              "about\\\nit\n\n"
              "## Quotes\n\n"
              "### Group 1\n\n"
              "> first\n\n"
              "> second\\\n> line\n\n"
              "### Group 2\n\n"
              "> \\- third\n\n"
              "## Cards\n\n"
              "- **Q:** Q?\n\n"
              "  **A:** A!\n\n"
              "---\n"
              "title: \"\"\n"
              "authors: \"\"\n"
              "links: []\n"
              "created: \"2024-06-03T12:30:00.12Z\"\n"
              "updated: \"2024-06-03T12:30:01Z\"\n"
              "id: \"tenvar-article-8\"\n"
              "---\n\n"
              "#\n\n");
    // Taking the text also empties the writer, so its size drops to zero.
    EXPECT_EQ(w.TextSize(), 0u);
}

}  // namespace markdown_writer_test
}  // namespace tenvar::codec
