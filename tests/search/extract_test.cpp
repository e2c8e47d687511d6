/*
 * Feeds HTML pages to ExtractResults and compares the article records it returns, in order, with
 * the expected ones. A table of small pages covers how title, authors, abstract and link are
 * gathered from the elements inside a result, including nested, malformed and oddly encoded
 * markup. Two further tests build extremely deep pages to show that neither reading nor freeing
 * the parsed tree uses stack in proportion to its depth.
 */
#include "search/extract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tenvar::models {
// Found by argument-dependent lookup, so failures show the four texts.
static void PrintTo(const ArticleSearch& a, std::ostream* os) {
    *os << "{title=\"" << a.Title << "\" authors=\"" << a.Authors << "\" abstract=\"" << a.Abstract << "\" link=\""
        << a.Link << "\"}";
}
}  // namespace tenvar::models

namespace tenvar::search {
namespace extract_test {

using models::ArticleSearch;

// One page and the records it must give. The name is shown in the test's own name, so it has to
// stay unique after the replacement done at the instantiation.
struct Case {
    const char* name;
    std::string html;
    // Each record lists title, authors, abstract and link in that order. An empty list means the
    // page has no result element, which differs from a result whose four texts are all empty.
    std::vector<ArticleSearch> want;
};

// In the nested case the outer title's text is "outer inner", and the span inside it matches again
// and adds "inner", giving "outer innerinner". The outer result also takes "who" from the result
// nested in it, which then follows as a record of its own. "last" stands in no classed element
// inside its result, so that record is empty. In the invalid UTF-8 case the literals are split
// before "b" because a hex escape takes every hex digit that follows, and "\xffb" would be read as
// one escape.
const Case kCases[] = {
    {"typical result",
     R"(<div class="gs_r"><div class="gs_ri"><h3 class="gs_rt"><a href="https://x.org/p1">Deep nets</a></h3>
<div class="gs_a">A Author, B Author - Journal, 2020</div><div class="gs_rs">We study nets.</div></div></div>)",
     {{"Deep nets", "A Author, B Author - Journal, 2020", "We study nets.", "https://x.org/p1"}}},
    {"results in document order",
     R"(<div class="gs_ri"><h3 class="gs_rt"><a href="/1">One</a></h3></div>
<div class="gs_ri"><h3 class="gs_rt"><a href="/2">Two</a></h3></div>)",
     {{"One", "", "", "/1"}, {"Two", "", "", "/2"}}},
    {"nested result comes right after its parent and nested title counts twice",
     R"(<div class="gs_ri"><div class="gs_rt">outer <span class="gs_rt">inner</span></div>)"
     R"(<div class="gs_ri"><span class="gs_a">who</span></div></div><div class="gs_ri">last</div>)",
     {{"outer innerinner", "who", "", ""}, {"", "who", "", ""}, {"", "", "", ""}}},
    {"every match within the result is concatenated",
     R"(<div class="gs_ri"><div class="gs_rs">first</div><p>x</p><div class="gs_rs"> second</div></div>)",
     {{"", "", "first second", ""}}},
    {"character references decoded",
     R"(<div class="gs_ri"><h3 class="gs_rt"><a href="/a?x=1&amp;y=2">Tom &amp; Jerry&nbsp;&#233;&eacute;&lt;</a></h3></div>)",
     {{"Tom & Jerry\u00a0\u00e9\u00e9<", "", "", "/a?x=1&y=2"}}},
    {"inner line breaks and runs of spaces kept",
     "<div class=\"gs_ri\"><div class=\"gs_rs\">\n  line one\n\n   line  two \t</div></div>",
     {{"", "", "\n  line one\n\n   line  two \t", ""}}},
    {"whitespace-only text nodes count",
     R"(<div class="gs_ri"><div class="gs_a"><b>A</b> <b>B</b></div></div>)",
     {{"", "A B", "", ""}}},
    {"result without snippet",
     R"(<div class="gs_ri"><h3 class="gs_rt">T</h3><div class="gs_a">W</div></div>)",
     {{"T", "W", "", ""}}},
    {"title without a",
     R"(<div class="gs_ri"><h3 class="gs_rt">[BOOK] Plain title</h3></div>)",
     {{"[BOOK] Plain title", "", "", ""}}},
    {"first a without href gives empty link even if a later one has one",
     R"(<div class="gs_ri"><h3 class="gs_rt"><a name="x">N</a><a href="/later">L</a></h3></div>)",
     {{"NL", "", "", ""}}},
    {"a outside the title is not the link",
     R"(<div class="gs_ri"><a href="/pdf">PDF</a><h3 class="gs_rt">T</h3></div>)",
     {{"T", "", "", ""}}},
    {"relative and odd hrefs kept unchanged",
     R"(<div class="gs_ri"><h3 class="gs_rt"><a href="  ../paper?id=1#x ">P</a></h3></div>)",
     {{"P", "", "", "  ../paper?id=1#x "}}},
    {"empty href is an empty link",
     R"(<div class="gs_ri"><h3 class="gs_rt"><a href="">P</a></h3></div>)",
     {{"P", "", "", ""}}},
    {"first of duplicate attributes wins",
     R"(<div class="gs_ri"><h3 class="gs_rt"><a href="/first" href="/second">P</a></h3></div>)",
     {{"P", "", "", "/first"}}},
    {"link found deep inside the title",
     R"(<div class="gs_ri"><div class="gs_rt"><span><a href="/d">D</a></span></div></div>)",
     {{"D", "", "", "/d"}}},
    {"no result elements", "<html><body><h1>Too many requests</h1><p class=\"gs_rt\">x</p></body></html>", {}},
    {"empty page", "", {}},
    {"comments and attribute values ignored",
     R"(<div class="gs_ri"><div class="gs_rt" title="not me">a<!-- hidden -->b</div></div>)",
     {{"ab", "", "", ""}}},
    {"class word among others matches",
     R"(<div class=" x	gs_ri
y"><span class="z gs_a">w</span></div>)",
     {{"", "w", "", ""}}},
    {"class word prefix or case differs: no match",
     R"(<div class="gs_rix"></div><div class="GS_RI"></div><div class="gs_ri-x"></div>)",
     {}},
    {"malformed html parsed the standard way",
     R"(<div class="gs_ri"><h3 class="gs_rt"><a href="/m">Unclosed <b>bold</h3><div class="gs_a">Au</div>)",
     {{"Unclosed bold", "Au", "", "/m"}}},
    {"table text foster-parented out of the result",
     R"(<table class="gs_ri"><tr><td class="gs_rt">cell</td></tr>stray</table>)",
     {{"cell", "", "", ""}}},
    {"script and style text counts like any text",
     R"(<div class="gs_ri"><div class="gs_rs">a<script>var x=1;</script><style>p{}</style></div></div>)",
     {{"", "", "avar x=1;p{}", ""}}},
    {"CDATA inside svg counts",
     R"(<div class="gs_ri"><div class="gs_rs"><svg><text><![CDATA[c<d]]></text></svg></div></div>)",
     {{"", "", "c<d", ""}}},
    {"invalid UTF-8 replaced",
     "<div class=\"gs_ri\"><div class=\"gs_rt\">a\xff"
     "b</div></div>",
     {{"a\xef\xbf\xbd"
       "b",
       "", "", ""}}},
    {"result element itself not searched for its own class",
     R"(<div class="gs_ri gs_rt">self<span class="gs_rt">child</span></div>)",
     {{"child", "", "", ""}}},
};

class ExtractResultsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractResultsTest, ReadsPage) {
    const Case& c = GetParam();
    // Compares whole lists, so a missing, extra or misplaced record fails just like a wrong text.
    EXPECT_EQ(ExtractResults(c.html), c.want);
}

// Google Test accepts only letters, digits and underscores in these names, so everything else
// becomes an underscore: "empty page" turns into "empty_page". Two case names that differ only in
// punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Pages, ExtractResultsTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    // The cast matters because std::isalnum is undefined for negative values other than EOF, which
    // a plain char can hold.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(ExtractResultsDeepTest, DeeplyNestedPageDoesNotExhaustTheStack) {
    std::string html = "<div class=\"gs_ri\"><div class=\"gs_rs\">";
    constexpr int kDepth = 100000;  // deeper than a recursive walk survives on a thread's stack
    // The spans are never closed, so each one nests inside the one before, and the parser closes
    // them all at the end of the input. The text added afterwards sits at the very bottom.
    for (int i = 0; i < kDepth; ++i) html += "<span>";
    html += "deep";
    auto results = ExtractResults(html);
    // Stops the test here if the count is wrong, since the next line reads the first element.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Abstract, "deep");
}

TEST(ExtractResultsDeepTest, PageNestedHalfAMillionDeepIsReadAndFreed) {
    // About 3 MiB, under the page cap: the document is freed without
    // recursing once per level.
    constexpr int kDepth = 500000;
    // The authors element is closed before the nesting starts, so the checks cover a shallow field
    // and one at the bottom of the same tree.
    std::string html = "<div class=\"gs_ri\"><div class=\"gs_a\">x</div><div class=\"gs_rs\">";
    for (int i = 0; i < kDepth; ++i) html += "<span>";
    html += "deep";
    auto results = ExtractResults(html);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Authors, "x");
    EXPECT_EQ(results[0].Abstract, "deep");
}

}  // namespace extract_test
}  // namespace tenvar::search
