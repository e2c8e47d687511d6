#pragma once

#include <string>

#include "models/describe.hpp"

namespace tenvar::models {

// One result read from the scholarly web search page.
struct ArticleSearch {
    std::string Title;
    std::string Authors;
    std::string Abstract;
    std::string Link;

    bool operator==(const ArticleSearch&) const = default;
};

template <>
const RecordInfo& Describe<ArticleSearch>();

}  // namespace tenvar::models
