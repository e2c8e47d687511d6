#pragma once

#include <gumbo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tenvar::search {

class Selector;

// A page parsed by the HTML standard's rules (the bytes taken as UTF-8).
class HtmlDocument {
  public:
    static HtmlDocument Parse(std::string_view html);

    // The document node; null only if the parser ran out of memory.
    const GumboNode* Root() const { return output_ ? output_->document : nullptr; }

  private:
    struct Destroy {
        void operator()(GumboOutput* output) const;
    };
    std::unique_ptr<GumboOutput, Destroy> output_;
};

// Elements in the tree; template elements count as elements.
bool IsElement(const GumboNode& node);
// The element's tag name as the parser knows it (lower case for HTML elements).
std::string_view TagName(const GumboNode& element);
// The value of the element's first attribute with that name.
std::optional<std::string_view> Attribute(const GumboNode& element, std::string_view name);

// Calls visit(node) for every node below scope (not scope itself) in document
// order: a node before its descendants, these before its later siblings.
// Walks with its own stack, so a deeply nested page can't exhaust the thread's.
template <class Visit>
void ForEachDescendant(const GumboNode& scope, Visit&& visit);

// Every descendant of scope that matches, in document order.
std::vector<const GumboNode*> SelectAll(const GumboNode& scope, const Selector& selector);
// The first descendant of scope that matches, or null.
const GumboNode* SelectFirst(const GumboNode& scope, const Selector& selector);

// The character data of every text node (text, whitespace, CDATA) below node,
// in document order, joined as they are; comments and attributes don't count.
std::string TextContent(const GumboNode& node);
// The text of every descendant of scope that matches, one after the other; a
// match inside another match contributes its text a second time.
std::string TextWithin(const GumboNode& scope, const Selector& selector);

// --- implementation of the template ---

namespace detail {
const GumboVector* ChildrenOf(const GumboNode& node);
}  // namespace detail

template <class Visit>
void ForEachDescendant(const GumboNode& scope, Visit&& visit) {
    std::vector<std::pair<const GumboVector*, unsigned>> stack;
    if (const GumboVector* kids = detail::ChildrenOf(scope)) stack.emplace_back(kids, 0);
    while (!stack.empty()) {
        auto& [kids, next] = stack.back();
        if (next == kids->length) {
            stack.pop_back();
            continue;
        }
        const auto* node = static_cast<const GumboNode*>(kids->data[next++]);
        visit(*node);
        if (const GumboVector* grand = detail::ChildrenOf(*node); grand != nullptr && grand->length > 0) {
            stack.emplace_back(grand, 0);
        }
    }
}

}  // namespace tenvar::search
