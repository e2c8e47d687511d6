#pragma once

#include <cstddef>
#include <optional>

#include "codec/json_writer.hpp"
#include "models/grade.hpp"
#include "models/review.hpp"

// The review state of a card in JSON, in the two forms it takes: the stored
// row as a backup keeps it, and the state seen from now as the review routes
// answer it, with the queue entry and the counts around it.
namespace tenvar::codec {

// An object with one member per grade, keyed by the grade's name in grade
// order, each value written by `value(i)` for the grade at index i (grade - 1).
template <class WriteValue>
void WriteByGrade(JsonWriter& w, WriteValue value) {
    w.BeginObject();
    for (std::size_t i = 0; i < models::kGradeNames.size(); ++i) {
        w.Key(models::kGradeNames[i]);
        value(i);
    }
    w.EndObject();
}

// The stored state: stability, difficulty, last review, due and the two
// counts; null for a card never reviewed.
void WriteStoredState(JsonWriter& w, const std::optional<models::ReviewState>& state);

// A queue entry: the card, its article's name, its state seen from now
// ("new" with nulls for a card never reviewed) and each grade's next due
// time and interval.
void WriteReviewEntry(JsonWriter& w, const models::ReviewEntry& entry);

// The caller's due, new and reviewed counts and the recall of each window.
void WriteReviewStats(JsonWriter& w, const models::ReviewStats& stats);

}  // namespace tenvar::codec
