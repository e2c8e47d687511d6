/*
 * Turns a search results page into a list of articles. The page is parsed into a tree, each node
 * matching the result selector becomes one entry, and its fields are looked up from that node, so
 * that one result's title is not paired with another's link.
 */
#include "search/extract.hpp"

#include "search/html_document.hpp"
#include "search/selector.hpp"

namespace tenvar::search {

namespace {

struct ResultSelectors {
    Selector result = Selector::Must(".gs_ri");
    Selector title = Selector::Must(".gs_rt");
    Selector authors = Selector::Must(".gs_a");
    Selector abstract = Selector::Must(".gs_rs");
    Selector link = Selector::Must(".gs_rt a");
};

// Built on the first call and then shared; C++ makes that initialisation happen once even with
// several threads calling.
const ResultSelectors& Selectors() {
    static const ResultSelectors selectors;
    return selectors;
}

// Empty both when no anchor matches and when the anchor has no href; the result is listed either
// way.
std::string LinkOf(const GumboNode& result, const Selector& link) {
    const GumboNode* anchor = SelectFirst(result, link);
    if (anchor == nullptr) return {};
    return std::string(Attribute(*anchor, "href").value_or(""));
}

}  // namespace

std::vector<models::ArticleSearch> ExtractResults(std::string_view html) {
    const ResultSelectors& s = Selectors();
    HtmlDocument document = HtmlDocument::Parse(html);
    std::vector<models::ArticleSearch> results;
    if (document.Root() == nullptr) return results;
    for (const GumboNode* result : SelectAll(*document.Root(), s.result)) {
        results.push_back(models::ArticleSearch{
            .Title = TextWithin(*result, s.title),
            .Authors = TextWithin(*result, s.authors),
            .Abstract = TextWithin(*result, s.abstract),
            .Link = LinkOf(*result, s.link),
        });
    }
    return results;
}

}  // namespace tenvar::search
