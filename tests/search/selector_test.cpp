/*
 * Checks the small CSS selector engine: which texts it parses, and which elements a parsed
 * selector picks from an HTML tree. Table cases go through Pick, which parses selector and page,
 * runs the search and reduces the nodes to their ids. The remaining tests cover rejected syntax,
 * ancestors outside the searched subtree, and nodes that are not elements.
 */
#include "search/selector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/html_document.hpp"

namespace tenvar::search {
namespace selector_test {

// The ids of the elements a selector picks from a page, in document order.
std::vector<std::string> Pick(const std::string& html, const std::string& selector_text) {
    auto selector = Selector::Parse(selector_text);
    EXPECT_TRUE(selector.has_value()) << selector_text;
    // The failed expectation does not end the function, so this return keeps the empty selector
    // from being dereferenced.
    if (!selector) return {};
    // Owns the tree that the found nodes point into, so it has to live until their ids are copied
    // out as strings.
    HtmlDocument document = HtmlDocument::Parse(html);
    std::vector<std::string> ids;
    for (const GumboNode* node : SelectAll(*document.Root(), *selector)) {
        // An element without an id shows as "?", so an unexpected match is still visible in the
        // list.
        ids.emplace_back(Attribute(*node, "id").value_or("?"));
    }
    return ids;
}

struct Case {
    const char* selector;
    const char* html;
    std::vector<std::string> want;
};

// Order matters in the descendant cases. For ".x .y .z", element 2 has .y inside .x above it and
// matches. Element 3 has both classes above it but .x inside .y, so it does not.
const Case kCases[] = {
    {"a", R"(<a id=1></a><p id=2><A id=3></A></p>)", {"1", "3"}},
    {"A", R"(<a id=1></a><b id=2></b>)", {"1"}},
    {"*", R"(<p id=1><i id=2></i></p>)", {"?", "?", "?", "1", "2"}},  // html, head, body come first
    {"custom-tag", R"(<custom-tag id=1></custom-tag><CUSTOM-TAG id=2></CUSTOM-TAG>)", {"1", "2"}},
    {".c",
     R"(<p id=1 class="c"></p><p id=2 class="a c b"></p><p id=3 class="cc"></p><p id=4 class="C"></p>)",
     {"1", "2"}},
    {".c", "<p id=1 class=\"\tc\n\"></p><p id=2 class=\"\"></p><p id=3></p>", {"1"}},
    {".a.b", R"(<p id=1 class="a"></p><p id=2 class="b a"></p><p id=3 class="a b c"></p>)", {"2", "3"}},
    {"div.gs_rt", R"(<div id=1 class="gs_rt"></div><h3 id=2 class="gs_rt"></h3><div id=3></div>)", {"1"}},
    {".x a", R"(<div class="x"><a id=1></a><p><a id=2></a></p></div><a id=3></a>)", {"1", "2"}},
    {"div a", R"(<div><span><a id=1></a></span></div><span><a id=2></a></span>)", {"1"}},
    {".x .y .z",
     R"(<div class="x"><div class="z" id=1></div><div class="y"><div class="z" id=2></div></div></div>)"
     R"(<div class="y"><div class="x"><div class="z" id=3></div></div></div>)",
     {"2"}},
    {"p .y", R"(<p class="y" id=1><span class="y" id=2></span></p>)", {"2"}},  // an element is not its own ancestor
    {"  .x   a ", R"(<div class="x"><a id=1></a></div>)", {"1"}},
};

class SelectorTest : public ::testing::TestWithParam<Case> {};

TEST_P(SelectorTest, PicksElements) {
    const Case& c = GetParam();
    EXPECT_EQ(Pick(c.html, c.selector), c.want) << "selector " << c.selector << " on " << c.html;
}

// Numbered because selectors hold characters that test names may not contain. Inserting a case
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, SelectorTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    return "Case" + std::to_string(info.index);
});

// Unsupported syntax has to fail as a whole. Skipping the unknown part of "a > b" would silently
// select something else.
TEST(SelectorParseTest, RejectsWhatItDoesNotSupport) {
    for (const char* text : {"", "   ", ".", "a.", "a..b", "a > b", "a,b", "#id", "[href]", "a:first-child"}) {
        EXPECT_FALSE(Selector::Parse(text).has_value()) << '"' << text << '"';
    }
}

TEST(SelectorMatchTest, AncestorsAreLookedUpBeyondTheSearchedSubtree) {
    // Matching follows CSS: the scope limits which elements are candidates,
    // not where their ancestors may be.
    HtmlDocument document = HtmlDocument::Parse(R"(<div class="gs_rt"><div id="scope"><a id="in"></a></div></div>)");
    // Picks the inner div, the first one with a div above it. The gs_rt class is on the outer div,
    // outside the scope.
    const GumboNode* scope = SelectFirst(*document.Root(), Selector::Must("div div"));
    ASSERT_NE(scope, nullptr);
    auto found = SelectAll(*scope, Selector::Must(".gs_rt a"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Attribute(*found[0], "id"), "in");
}

TEST(SelectorMatchTest, NonElementsNeverMatch) {
    HtmlDocument document = HtmlDocument::Parse("<p>text<!--c--></p>");
    const Selector any = Selector::Must("*");
    // Even "*" does not match the root, which is the document node above the html element.
    EXPECT_FALSE(any.Matches(*document.Root()));
    int text_nodes = 0;
    ForEachDescendant(*document.Root(), [&](const GumboNode& node) {
        if (node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_COMMENT) {
            ++text_nodes;
            EXPECT_FALSE(any.Matches(node));
        }
    });
    // Counts the text and the comment together; without it, a walk that visited nothing would
    // pass.
    EXPECT_EQ(text_nodes, 2);
}

}  // namespace selector_test
}  // namespace tenvar::search
