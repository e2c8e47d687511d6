/*
 * Plain records for an article and the links, quotes and flashcards that refer to it by ArticleID,
 * each with a description that drives its JSON form and body decoding.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/describe.hpp"

namespace tenvar::models {

struct ArticleLinks {
    uint64_t ID = 0;
    uint64_t ArticleID = 0;
    bool IsMain = false;
    std::string Link;
    Time CreatedAt;
    Time UpdatedAt;
    std::optional<Time> DeletedAt;
};

struct ArticleQuotes {
    uint64_t ID = 0;
    uint64_t ArticleID = 0;
    // Integer members are int64_t or uint64_t because Field has no Kind for an int, which would
    // not compile.
    int64_t GroupNum = 0;
    int64_t Priority = 0;
    std::string Fact;
    Time CreatedAt;
    Time UpdatedAt;
    std::optional<Time> DeletedAt;
};

struct ArticleFlashcards {
    uint64_t ID = 0;
    uint64_t ArticleID = 0;
    std::string Answer;
    std::string Question;
    int64_t Tries = 0;
    int64_t Wrong = 0;
    Time CreatedAt;
    Time UpdatedAt;
    std::optional<Time> DeletedAt;
};

// A person's note on a paper. The item lists are absent (null) unless the
// operation that produced the article loaded them.
struct Articles {
    uint64_t ID = 0;
    std::string Username;
    std::optional<std::string> ParentUsername;
    std::string Name;
    std::string Authors;
    std::string Use;
    std::string Description;
    Time CreatedAt;
    Time UpdatedAt;
    std::optional<Time> DeletedAt;
    // A loaded list without items is present and empty, so it reads as [] and not null.
    std::optional<std::vector<ArticleLinks>> Links;
    std::optional<std::vector<ArticleQuotes>> Quotes;
    std::optional<std::vector<ArticleFlashcards>> Flashcards;
};

// These declarations must be seen before Describe is first used for the type, as the language
// requires of explicit specialisations.
template <>
const RecordInfo& Describe<ArticleLinks>();
template <>
const RecordInfo& Describe<ArticleQuotes>();
template <>
const RecordInfo& Describe<ArticleFlashcards>();
template <>
const RecordInfo& Describe<Articles>();

}  // namespace tenvar::models
