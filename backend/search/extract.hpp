#pragma once

#include <string_view>
#include <vector>

#include "models/article_search.hpp"

namespace tenvar::search {

// Reads the results out of a result page: one entry per element of class
// gs_ri, in document order, with the texts of its .gs_rt, .gs_a and .gs_rs
// descendants and the href of its first ".gs_rt a" descendant.
std::vector<models::ArticleSearch> ExtractResults(std::string_view html);

}  // namespace tenvar::search
