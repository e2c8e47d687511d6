#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tenvar::controller {

// Ids of articles and their items, in paths and in `article_id` texts: one or
// more ASCII digits and nothing else (leading zeros allowed), at most 2^64 - 1.
std::optional<uint64_t> ParseArticleID(std::string_view text);

}  // namespace tenvar::controller
