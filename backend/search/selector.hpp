#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace tenvar::search {

// The small part of CSS selectors that reading a result page needs: compound
// selectors made of an optional type ("a", "*") and class parts (".gs_rt"),
// joined by the descendant combinator (whitespace), e.g. "div.gs_rt a".
// Types compare ASCII case-insensitively; class words compare exactly, each
// against the whitespace-separated words of the element's class attribute.
class Selector {
  public:
    static Result<Selector> Parse(std::string_view text);
    // For selectors written in the program's own code: aborts on a bad one.
    static Selector Must(std::string_view text);

    // Whether an element node matches; any other node never does. Ancestors
    // are looked up through the whole document, as CSS does.
    bool Matches(const GumboNode& node) const;

  private:
    struct Compound {
        std::string type;  // lower case; empty for "any element"
        std::vector<std::string> classes;
    };

    static bool MatchesCompound(const Compound& compound, const GumboNode& element);

    std::vector<Compound> compounds_;  // left to right
};

}  // namespace tenvar::search
