#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "models/articles.hpp"
#include "models/review_schedule.hpp"
#include "support/time.hpp"

namespace tenvar::models {

// A reviewed card's row of review_states.
struct ReviewState {
    Memory memory;
    Time last_review;
    Time due;
    int64_t review_count = 0;
    int64_t lapse_count = 0;  // reviews graded "again" after the first
};

// One of the caller's live cards with what the queue shows beside it.
struct ReviewCard {
    ArticleFlashcards flashcard;
    std::string article_name;
    std::optional<ReviewState> state;  // none: never reviewed
};

// A card as the review routes answer it: its state seen from `now` and where
// each grade given now would put it.
struct ReviewEntry {
    ReviewCard card;
    std::optional<double> recall_probability;  // reviewed cards only
    std::array<Time, kGradeCount> next_due;
    std::array<int64_t, kGradeCount> next_days{};
};

// One row of review_logs; the log is only ever appended to.
struct ReviewLogEntry {
    int grade = 0;
    Time reviewed_at;
    int64_t elapsed_days = 0;
    int64_t scheduled_days = 0;
    Memory memory;  // after the review
};

struct ReviewWindow {
    int64_t days = 0;
    int64_t reviews = 0;
    int64_t recalled = 0;  // graded hard, good or easy
};

struct ReviewStats {
    int64_t due_now = 0;
    int64_t due_today = 0;  // due before the current UTC day ends, including due_now
    int64_t new_cards = 0;
    int64_t reviewed = 0;
    std::array<ReviewWindow, 3> windows;  // the last 1, 7 and 30 days
};

}  // namespace tenvar::models
