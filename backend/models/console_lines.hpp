#pragma once

#include <string_view>

#include "support/log.hpp"

// The fixed lines that article operations print on standard output. They are
// part of the program's console output, which people and scripts read beside
// the request debug block and the statement log: their texts, and where in an
// operation each is printed, stay as they are.
namespace tenvar::models::console {

// ArticleController: on entering each listing handler.
inline constexpr std::string_view kGetArticle = "GetArticle\n";
inline constexpr std::string_view kGetArticleByUsername = "GetArticleByUsername\n";
inline constexpr std::string_view kGetArticlesByName = "GetArticlesByName\n";
// ArticleService::DeleteArticle, before it calls the store.
inline constexpr std::string_view kDeleting = "deleting\n";
// ArticleRepository::Delete, first thing, whatever follows.
inline constexpr std::string_view kInside = "inside\n";

inline void Print(std::string_view line) { WriteStdout(line); }

}  // namespace tenvar::models::console
