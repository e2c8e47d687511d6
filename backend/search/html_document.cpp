#include "search/html_document.hpp"

#include "search/selector.hpp"

namespace tenvar::search {

void HtmlDocument::Destroy::operator()(GumboOutput* output) const {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
}

HtmlDocument HtmlDocument::Parse(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    // Nobody reads the parse errors, and recording each one copies the stack
    // of open elements: quadratic time on deeply nested pages.
    options.max_errors = 0;
    HtmlDocument document;
    document.output_.reset(gumbo_parse_with_options(&options, html.data(), html.size()));
    return document;
}

bool IsElement(const GumboNode& node) { return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE; }

std::string_view TagName(const GumboNode& element) {
    const GumboElement& e = element.v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    return {piece.data, piece.length};
}

std::optional<std::string_view> Attribute(const GumboNode& element, std::string_view name) {
    const GumboVector& attributes = element.v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
        if (name == attribute->name) return std::string_view(attribute->value);
    }
    return std::nullopt;
}

namespace detail {

const GumboVector* ChildrenOf(const GumboNode& node) {
    if (node.type == GUMBO_NODE_DOCUMENT) return &node.v.document.children;
    if (IsElement(node)) return &node.v.element.children;
    return nullptr;
}

}  // namespace detail

std::vector<const GumboNode*> SelectAll(const GumboNode& scope, const Selector& selector) {
    std::vector<const GumboNode*> found;
    ForEachDescendant(scope, [&](const GumboNode& node) {
        if (selector.Matches(node)) found.push_back(&node);
    });
    return found;
}

const GumboNode* SelectFirst(const GumboNode& scope, const Selector& selector) {
    // The walk doesn't stop early; the scopes searched here are small.
    const GumboNode* first = nullptr;
    ForEachDescendant(scope, [&](const GumboNode& node) {
        if (first == nullptr && selector.Matches(node)) first = &node;
    });
    return first;
}

std::string TextContent(const GumboNode& node) {
    std::string text;
    ForEachDescendant(node, [&](const GumboNode& n) {
        if (n.type == GUMBO_NODE_TEXT || n.type == GUMBO_NODE_WHITESPACE || n.type == GUMBO_NODE_CDATA) {
            text += n.v.text.text;
        }
    });
    return text;
}

std::string TextWithin(const GumboNode& scope, const Selector& selector) {
    std::string text;
    for (const GumboNode* match : SelectAll(scope, selector)) text += TextContent(*match);
    return text;
}

}  // namespace tenvar::search
