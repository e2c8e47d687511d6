#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tenvar::controller {

// Ids of articles and their items, in paths and in `article_id` texts (and
// other whole counts given as text): one or more ASCII digits and nothing
// else (leading zeros allowed), at most 2^64 - 1.
std::optional<uint64_t> ParseDecimalID(std::string_view text);

// The answer to an article id that does not parse.
inline constexpr std::string_view kInvalidArticleID = "Invalid article ID";

}  // namespace tenvar::controller
