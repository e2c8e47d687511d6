// Markdown notes over real HTTP, read back by independent parsers: the note
// rendered by Debian's cmark shows every stored text as it is, and its front
// matter loaded by PyYAML gives back every value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/markdown_tools.hpp"
#include "support/test_app.hpp"

namespace tenvar::testing {
namespace markdown_e2e_test {

using json = nlohmann::json;

// Texts full of what Markdown and YAML read as syntax.
const std::string kTitle = "# Spaced *rep*: \"a\" 'b' \\ [x](y) <b>&amp; --- 1. ü\tend\nsecond: line \xE2\x80\xA8 \x1b";
// A colon followed by a space, a space before # and a leading dash or bracket all mean something
// in unquoted YAML.
const std::string kAuthors = "Lee, Ann; \"Bo\" Chen \\ #1 - [x]: {y}";
const std::string kMainLink = "https://example.org/a_b?x=1&y=[2]#f";
const std::string kSideLink = "\"quoted\" link: with \\ backslash & *star*";
const std::string kDescription =
    "first line\n  indented second\n\n- not a list\n1. not ordered\n> not a quote\n---\n# not a heading\n"
    "```\ncode fence\n```\n<div>html</div>\ttab\n\ntrailing space \n";
// Mixes a CRLF line end with a line of ===, which would turn the text above it into a heading if
// it weren't escaped.
const std::string kUse = "    four spaces: code?\t\r\nwindows line\n===\n";
// Quotes in the order the app shows them: by group, priority, id.
const std::string kQuoteMinus = "unicode: ü é 日本 🙂 \xC2\xA0nbsp\xC2\xA0";                        // group -1
// Stored as id 19 but inserted after id 22, which has the same group and priority, so only sorting
// by id puts it first.
const std::string kQuoteA = "[link](http://x.example) ![img](y) <http://auto.example> &copy; &#65; \\*";  // 1, 1
const std::string kQuoteB = "+ plus\n* star\n=== \n2) two\n  ";                  // 1, 1 (later id)
const std::string kQuoteC = "`code` **bold** __u__ ~~s~~ | a | b |\n|---|---|";  // 1, 2
const std::string kQuoteD = "> nested?\n>> more\n\n\nafter two blank lines";     // 2, 0
const std::string kQuestion1 = "What is `x`?\n- item\n  - sub";
// Ends in a backslash, which would swallow whatever the note writes next if it stayed bare.
const std::string kAnswer1 = "1. yes\n\n\\ backslash at end\\";
const std::string kQuestion2 = "key: value\n---\nyaml: [a, b] {c: d} # comment";
const std::string kAnswer2 = "\"quoted\" 'single' \t tab <br> &nbsp; _under_score_";

// A text as a dollar-quoted SQL literal.
std::string Lit(const std::string& text) {
    // A text holding $t$ would end the literal early and spill into the SQL.
    EXPECT_EQ(text.find("$t$"), std::string::npos);
    return "$t$" + text + "$t$";
}

// ann's articles 1 (every kind of item, out of order, some deleted) and 2
// (empty texts, no items); her deleted article 3; bob's article 4.
std::string Fixture() {
    // Rows go in out of order so that insertion order can't pass for sorting: the main link (11)
    // follows the side link (10), and card 31 comes before card 30. Explicit ids don't advance a
    // sequence, so setval moves it past them for articles created later.
    return "INSERT INTO articles (id, username, name, authors, \"use\", description, created_at, updated_at, "
           "deleted_at) VALUES "
           "(1, 'ann', " +
           Lit(kTitle) + ", " + Lit(kAuthors) + ", " + Lit(kUse) + ", " + Lit(kDescription) +
           ", '2024-06-03 14:30:00.12+02', '2024-06-04 08:00:00+00', NULL), "
           "(2, 'ann', '', '', '', '', '2024-01-01 00:00:00+00', '2024-01-01 00:00:01+00', NULL), "
           "(3, 'ann', 'gone', '', '', '', now(), now(), now()), "
           "(4, 'bob', 'bobs', '', '', '', now(), now(), NULL); "
           "INSERT INTO article_links (id, article_id, is_main, link, deleted_at) VALUES "
           "(10, 1, false, " +
           Lit(kSideLink) + ", NULL), (11, 1, true, " + Lit(kMainLink) +
           ", NULL), (12, 1, false, 'deleted', now()), (13, 4, true, 'bobs', NULL); "
           "INSERT INTO article_quotes (id, article_id, group_num, priority, fact, deleted_at) VALUES "
           "(20, 1, 2, 0, " +
           Lit(kQuoteD) + ", NULL), (21, 1, 1, 2, " + Lit(kQuoteC) + ", NULL), (22, 1, 1, 1, " + Lit(kQuoteB) +
           ", NULL), (19, 1, 1, 1, " + Lit(kQuoteA) + ", NULL), (23, 1, -1, 9, " + Lit(kQuoteMinus) +
           ", NULL), (24, 1, 0, 0, 'deleted quote', now()), (25, 3, 0, 0, 'quote of a deleted article', NULL); "
           "INSERT INTO article_flashcards (id, article_id, question, answer, tries, wrong, deleted_at) VALUES "
           "(31, 1, " +
           Lit(kQuestion2) + ", " + Lit(kAnswer2) + ", 0, 0, NULL), (30, 1, " + Lit(kQuestion1) + ", " + Lit(kAnswer1) +
           ", 0, 0, NULL), (32, 1, 'deleted card', 'x', 0, 0, now()), "
           "(33, 4, 'bobs card', 'x', 0, 0, NULL); "
           "SELECT setval('articles_id_seq', 100);";
}

// One block of rendered HTML: its kind (h1, h2, h3, p, quote: a paragraph
// in a block quote, card: one in a list item) and its text as shown.
struct Block {
    std::string kind;
    std::string text;
    // Lets EXPECT_EQ compare whole vectors of blocks, kind and text together.
    bool operator==(const Block&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. Dumping the text as
// JSON shows newlines, tabs and control characters as escapes.
void PrintTo(const Block& b, std::ostream* os) { *os << b.kind << ": " << json(b.text).dump(); }

// Undoes the four escapes of cmark's HTML. &amp; must come last: "&amp;lt;" stands for the text
// "&lt;", and decoding &amp; first would turn it into "<".
std::string Unescape(std::string text) {
    struct Entity {
        std::string_view name, character;
    };
    for (const Entity& e : {Entity{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        // Each replacement is one character long, so at + 1 resumes just after it and a decoded &
        // is never read again: "&amp;amp;" becomes "&amp;", not "&".
        for (std::size_t at = text.find(e.name); at != std::string::npos; at = text.find(e.name, at + 1)) {
            text.replace(at, e.name.size(), e.character);
        }
    }
    return text;
}

// The blocks of cmark's HTML in order. Markup other than the note's own
// (headings, block quotes, the card list, its Q:/A: labels and hard line
// breaks) lands in `stray`: a text that turned into markup.
std::vector<Block> Blocks(const std::string& html, std::vector<std::string>& stray) {
    std::vector<Block> blocks;
    // How many block quotes and list items are open at this point; a paragraph's kind depends on
    // them.
    int quotes = 0, items = 0;
    std::size_t at = 0;
    while (at < html.size()) {
        std::size_t open = html.find('<', at);
        if (open == std::string::npos) open = html.size();
        // Only spaces and newlines may stand between tags. When nothing else is left,
        // find_first_not_of gives npos, which is never below `open`.
        if (html.find_first_not_of(" \n", at) < open) stray.push_back("text: " + html.substr(at, open - at));
        if (open == html.size()) break;
        std::size_t close = html.find('>', open);
        std::string tag = html.substr(open, close + 1 - open);
        at = close + 1;
        if (tag == "<blockquote>") ++quotes;
        if (tag == "</blockquote>") --quotes;
        if (tag == "<li>") ++items;
        if (tag == "</li>") --items;
        // Containers only change the counters above and yield no block themselves, so the result
        // doesn't show where one ends and the next begins.
        if (tag == "<blockquote>" || tag == "</blockquote>" || tag == "<li>" || tag == "</li>" || tag == "<ul>" ||
            tag == "</ul>") {
            continue;
        }
        std::string name = tag.substr(1, tag.size() - 2);
        // The name must match exactly, so a tag with attributes, such as a link's, or one like <hr
        // /> is stray.
        if (name != "p" && name != "h1" && name != "h2" && name != "h3") {
            stray.push_back(tag);
            continue;
        }
        const std::string end = "</" + name + ">";
        // Jumps to the matching end tag, so inline markup stays inside `inner` and is judged
        // below, not by this loop.
        std::size_t finish = html.find(end, at);
        std::string inner = html.substr(at, finish - at);
        at = finish + end.size();
        Block block{name, ""};
        // Replaces the tag's name, so a heading inside a quote would also read as "quote".
        if (quotes > 0) block.kind = "quote";
        if (items > 0) {
            block.kind = "card";
            // Takes the label's own markup off before the stray check: 8 is the length of
            // "<strong>", so substr(8, 2) is "Q:" and "<strong>Q:</strong> What" becomes "Q:
            // What".
            for (std::string_view label : {"<strong>Q:</strong> ", "<strong>A:</strong> "}) {
                if (inner.starts_with(label))
                    inner = std::string(label.substr(8, 2)) + " " + inner.substr(label.size());
            }
        }
        // Drops the 6 characters of the tag and keeps the newline cmark writes after it, which is
        // the stored line break. The search resumes at `br`, where the following text has moved.
        for (std::size_t br = inner.find("<br />"); br != std::string::npos; br = inner.find("<br />", br)) {
            inner.erase(br, 6);
        }
        // Must run before Unescape(): here a < from a stored text is still &lt;, so any bare < is
        // markup.
        if (inner.find('<') != std::string::npos) stray.push_back(name + ": " + inner);
        block.text = Unescape(inner);
        blocks.push_back(block);
    }
    return blocks;
}

// The front matter block a note starts with, and the Markdown after it.
struct Note {
    std::string front_matter;
    std::string body;
};

// For "---\nid: 1\n---\nBody" the closing fence is found at 9: the front matter is the 6
// characters from 4, "id: 1\n" with its newline, and the body starts at 9 + 5 = 14. The opening
// fence can't match, having no newline before it.
Note SplitNote(const std::string& file) {
    EXPECT_TRUE(file.starts_with("---\n")) << file;
    std::size_t end = file.find("\n---\n");
    if (end == std::string::npos) return {};
    return {file.substr(4, end + 1 - 4), file.substr(end + 5)};
}

// GoogleTest builds a new fixture for each test, so the users and articles are put in before every
// one.
class MarkdownTest : public ::testing::Test {
  protected:
    MarkdownTest() {
        // The value returned for ann is the bearer token Get() sends. Bob's is dropped, as no test
        // makes a request as him.
        ann_ = app_.User("ann");
        app_.User("bob");
        app_.Sql(Fixture());
    }

    HttpResponse Get(std::string_view target, const std::string& token) {
        return app_.Request("GET", target, "", {{"Authorization", "Bearer " + token}});
    }

    TestApp app_;
    std::string ann_;
};

TEST_F(MarkdownTest, TheRenderedNoteShowsEveryTextAsStored) {
    HttpResponse r = Get("/tenvar/articles/1/export/markdown", ann_);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "text/markdown; charset=utf-8");
    EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"tenvar-article-1.md\"");

    Note note = SplitNote(r.body);
    // Only the body goes to cmark, which would read the front matter as ordinary Markdown.
    std::optional<std::string> html = RenderCommonMark(note.body);
    ASSERT_TRUE(html) << "cmark failed";
    std::vector<std::string> stray;
    std::vector<Block> blocks = Blocks(*html, stray);
    // Checked apart from the blocks, because markup such as a horizontal rule lands only in
    // `stray` and the comparison below would miss it.
    EXPECT_EQ(stray, std::vector<std::string>{}) << *html;
    const std::vector<Block> expected = {
        {"h1", kTitle},
        {"h2", "Description"},
        {"p", kDescription},
        {"h2", "Use"},
        {"p", kUse},
        {"h2", "Quotes"},
        {"h3", "Group -1"},
        {"quote", kQuoteMinus},
        {"h3", "Group 1"},
        {"quote", kQuoteA},
        {"quote", kQuoteB},
        {"quote", kQuoteC},
        {"h3", "Group 2"},
        {"quote", kQuoteD},
        {"h2", "Cards"},
        {"card", "Q: " + kQuestion1},
        {"card", "A: " + kAnswer1},
        {"card", "Q: " + kQuestion2},
        {"card", "A: " + kAnswer2},
    };
    // Equality covers order and absence too: a deleted quote or card would show up as an extra
    // block.
    EXPECT_EQ(blocks, expected) << *html;

    // Each quote is a block quote of its own, and the cards one list.
    std::size_t quotes = 0, lists = 0;
    // Counted in the raw HTML because Blocks() flattens containers: two quotes merged into one
    // <blockquote> would still give the same two blocks.
    for (std::size_t at = html->find("<blockquote>"); at != std::string::npos;
         at = html->find("<blockquote>", at + 1)) {
        ++quotes;
    }
    for (std::size_t at = html->find("<ul>"); at != std::string::npos; at = html->find("<ul>", at + 1)) ++lists;
    EXPECT_EQ(quotes, 5u);
    EXPECT_EQ(lists, 1u);
}

TEST_F(MarkdownTest, TheFrontMatterParsesAsYamlToEveryValue) {
    struct Case {
        const char* target;
        // A braced list of key and value pairs becomes a JSON object. The empty list of links is
        // written json::array(), since {} would be null.
        json values;
    };
    // Times come back in UTC: 14:30:00.12+02 is 12:30:00.12Z. Article 2 shows that empty texts
    // stay strings, where a bare empty value in YAML would load as null.
    const Case cases[] = {
        {"/tenvar/articles/1/export/markdown",
         {{"title", kTitle},
          {"authors", kAuthors},
          {"links", {kMainLink, kSideLink}},
          {"created", "2024-06-03T12:30:00.12Z"},
          {"updated", "2024-06-04T08:00:00Z"},
          {"id", "tenvar-article-1"}}},
        {"/tenvar/articles/2/export/markdown",
         {{"title", ""},
          {"authors", ""},
          {"links", json::array()},
          {"created", "2024-01-01T00:00:00Z"},
          {"updated", "2024-01-01T00:00:01Z"},
          {"id", "tenvar-article-2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        HttpResponse r = Get(c.target, ann_);
        ASSERT_EQ(r.status, 200) << r.body;
        Note note = SplitNote(r.body);
        std::optional<std::string> loaded = YamlAsJson(note.front_matter);
        ASSERT_TRUE(loaded) << "PyYAML refused:\n" << note.front_matter;
        // Both sides are parsed values, so key order and quoting style don't matter, but types do:
        // a title loaded as anything but a string fails.
        EXPECT_EQ(json::parse(*loaded), c.values) << note.front_matter;
    }
}

TEST_F(MarkdownTest, TheLibraryIsTheCallersNotesOneAfterAnother) {
    HttpResponse library = Get("/tenvar/export/markdown", ann_);
    ASSERT_EQ(library.status, 200);
    EXPECT_EQ(library.Header("Content-Type"), "text/markdown; charset=utf-8");
    EXPECT_EQ(library.Header("Content-Disposition"), "attachment; filename=\"tenvar-library.md\"");
    HttpResponse one = Get("/tenvar/articles/1/export/markdown", ann_);
    HttpResponse two = Get("/tenvar/articles/2/export/markdown", ann_);
    // Compared byte for byte, so the library adds nothing between notes and puts article 1 before
    // article 2.
    EXPECT_EQ(library.body, one.body + two.body);
    EXPECT_EQ(library.body.find("deleted"), std::string::npos);
    EXPECT_EQ(library.body.find("bobs"), std::string::npos);

    // Each note's opening line follows a blank line, so renderers and
    // splitters see where a note starts.
    std::size_t second = library.body.find("\n---\ntitle: \"\"");
    // Has to stop the test here, as substr() below would throw if nothing was found.
    ASSERT_NE(second, std::string::npos);
    // `second` is the newline just before the fence. The character ahead of it must be a newline
    // too, which makes the line between them blank.
    EXPECT_EQ(library.body.substr(second - 1, 2), "\n\n");

    // A user without articles gets an empty file and a 200, not an error.
    HttpResponse none = Get("/tenvar/export/markdown", app_.User("carl"));
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "");
}

TEST_F(MarkdownTest, AnArticleThatIsNotTheCallersIsNotFound) {
    struct Case {
        const char* target;
        int status;
        const char* error;
    };
    // Another user's article and a deleted one answer just like an id that doesn't exist.
    // 18446744073709551615 is 2^64 - 1, still a well-formed id, so it is not found rather than
    // invalid.
    const Case cases[] = {
        {"/tenvar/articles/4/export/markdown", 404, "Article not found"},  // bob's
        {"/tenvar/articles/3/export/markdown", 404, "Article not found"},  // deleted
        {"/tenvar/articles/999/export/markdown", 404, "Article not found"},
        {"/tenvar/articles/18446744073709551615/export/markdown", 404, "Article not found"},
        {"/tenvar/articles/abc/export/markdown", 400, "Invalid article ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        HttpResponse r = Get(c.target, ann_);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        // An error must not carry the attachment header, or a browser would save it as a note.
        EXPECT_EQ(r.Header("Content-Disposition"), "");
        EXPECT_EQ(json::parse(r.body), json({{"error", c.error}}));
    }
    // Sent without an Authorization header, unlike the requests made through Get().
    EXPECT_EQ(app_.Request("GET", "/tenvar/export/markdown").status, 401);
}

}  // namespace markdown_e2e_test
}  // namespace tenvar::testing
