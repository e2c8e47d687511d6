/*
 * Parses a small selector language and tests nodes of a parsed page against it. Parse splits the
 * text at whitespace into compounds, kept left to right. Matches tests the node itself against the
 * last compound, then climbs the parent links to find an ancestor for each compound before it.
 */
#include "search/selector.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "search/html_document.hpp"

namespace tenvar::search {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Accepts each byte from 0x80 up, so UTF-8 names pass whole. Unlike CSS, a name may start with a
// digit, and there are no backslash escapes.
bool IsNameChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_' ||
           u >= 0x80;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Reads a name at the front of text and removes it from text.
std::string_view TakeName(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && IsNameChar(text[n])) ++n;
    std::string_view name = text.substr(0, n);
    text.remove_prefix(n);
    return name;
}

// Compares whole words: "gs_r" is not found in "gs_rt gs_x", though it begins the first word.
bool HasClassWord(std::string_view class_attr, std::string_view word) {
    std::size_t i = 0;
    while (i < class_attr.size()) {
        while (i < class_attr.size() && IsSpace(class_attr[i])) ++i;
        std::size_t start = i;
        while (i < class_attr.size() && !IsSpace(class_attr[i])) ++i;
        if (i > start && class_attr.substr(start, i - start) == word) return true;
    }
    return false;
}

}  // namespace

// Consumes text from the front, one compound per round. "div.gs_rt a" gives type "div" with class
// "gs_rt", then type "a" without classes.
Result<Selector> Selector::Parse(std::string_view text) {
    Selector selector;
    // Error messages quote the selector as it was given, and text is shortened along the way.
    const std::string whole(text);
    auto bad = [&whole](std::string_view why) { return Fail("selector \"" + whole + "\": " + std::string(why)); };
    while (true) {
        while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
        if (text.empty()) break;
        Compound compound;
        bool any_type = false;
        if (text.front() == '*') {
            // "*" leaves the type empty, so "*.x" is stored just like ".x".
            any_type = true;
            text.remove_prefix(1);
        } else {
            for (char c : TakeName(text)) compound.type += AsciiLower(c);
        }
        while (!text.empty() && text.front() == '.') {
            text.remove_prefix(1);
            std::string_view name = TakeName(text);
            if (name.empty()) return bad("a class needs a name");
            compound.classes.emplace_back(name);
        }
        // A compound must end at whitespace or at the end of the text, so "a>b", "a#id" and "*a"
        // are refused here.
        if (!text.empty() && !IsSpace(text.front())) return bad("unsupported character");
        if (!any_type && compound.type.empty() && compound.classes.empty()) return bad("empty compound");
        selector.compounds_.push_back(std::move(compound));
    }
    // Matches reads the last compound without a check, so a selector without compounds must not
    // get out.
    if (selector.compounds_.empty()) return bad("empty");
    return selector;
}

Selector Selector::Must(std::string_view text) {
    auto parsed = Parse(text);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().text.c_str());
        std::abort();
    }
    return std::move(*parsed);
}

// The element must really be one, as TagName and Attribute read the element part of the node's
// union; Matches checks that before each call.
bool Selector::MatchesCompound(const Compound& compound, const GumboNode& element) {
    // Both sides are folded, since TagName returns an unknown tag spelled as in the page.
    if (!compound.type.empty() && !EqualsIgnoreAsciiCase(TagName(element), compound.type)) return false;
    if (compound.classes.empty()) return true;
    auto class_attr = Attribute(element, "class");
    if (!class_attr) return false;
    return std::all_of(compound.classes.begin(), compound.classes.end(),
                       [&](const std::string& word) { return HasClassWord(*class_attr, word); });
}

bool Selector::Matches(const GumboNode& node) const {
    if (!IsElement(node) || !MatchesCompound(compounds_.back(), node)) return false;
    // With descendant combinators only, taking the nearest matching ancestor
    // for each compound never misses a match.
    const GumboNode* at = &node;
    for (auto it = compounds_.rbegin() + 1; it != compounds_.rend(); ++it) {
        // Climbs before testing, so one element can't serve two compounds: "div div" needs two
        // nested divs. The document node is no element and is passed over, and the null parent
        // above it ends the search.
        do {
            at = at->parent;
        } while (at != nullptr && !(IsElement(*at) && MatchesCompound(*it, *at)));
        if (at == nullptr) return false;
    }
    return true;
}

}  // namespace tenvar::search
