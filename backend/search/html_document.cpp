#include "search/html_document.hpp"

#include <climits>
#include <cstdlib>

#include "search/selector.hpp"

namespace tenvar::search {

namespace {

void* Allocate(void*, std::size_t size) { return std::malloc(size); }
void Deallocate(void*, void* pointer) { std::free(pointer); }

// Our own memory functions, named so that Destroy may hand the library an
// array of its own making to free.
const GumboOptions& ParseOptions() {
    static const GumboOptions options = [] {
        GumboOptions o = kGumboDefaultOptions;
        o.allocator = &Allocate;
        o.deallocator = &Deallocate;
        o.userdata = nullptr;
        // Nobody reads the parse errors, and recording each one copies the
        // stack of open elements: quadratic time on deeply nested pages.
        o.max_errors = 0;
        return o;
    }();
    return options;
}

// The library frees a tree by recursing into it, one stack frame per level,
// and a page of a few MiB can nest elements hundreds of thousands deep: far
// more than a thread's stack holds. So every node is first made a child of
// the document and every element left without children; the library then
// never goes more than two levels down, and still frees each node once.
void Flatten(GumboOutput& output) {
    GumboNode& document = *output.document;
    std::vector<GumboNode*> nodes;
    ForEachDescendant(document, [&](const GumboNode& node) { nodes.push_back(const_cast<GumboNode*>(&node)); });
    if (nodes.size() > UINT_MAX) return;
    auto* all = static_cast<void**>(Allocate(nullptr, nodes.size() * sizeof(void*)));
    if (all == nullptr) return;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        all[i] = nodes[i];
        // The array itself stays for the library to free.
        if (IsElement(*nodes[i])) nodes[i]->v.element.children.length = 0;
    }
    GumboVector& top = document.v.document.children;
    Deallocate(nullptr, top.data);
    top.data = all;
    top.length = top.capacity = static_cast<unsigned>(nodes.size());
}

}  // namespace

void HtmlDocument::Destroy::operator()(GumboOutput* output) const {
    if (output->document != nullptr) Flatten(*output);
    gumbo_destroy_output(&ParseOptions(), output);
}

HtmlDocument HtmlDocument::Parse(std::string_view html) {
    HtmlDocument document;
    document.output_.reset(gumbo_parse_with_options(&ParseOptions(), html.data(), html.size()));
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
