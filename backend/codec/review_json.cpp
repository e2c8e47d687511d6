/*
 * Appends review data to a JsonWriter the caller owns, so every function here continues the text
 * at the point where the writer stands and keeps nothing of its own. A queue entry nests the
 * card's record, its state as seen from now and two objects keyed by grade; the stored state is a
 * separate, smaller form. Members appear in the order of the Key calls, and each Key must be
 * followed by exactly one value.
 */
#include "codec/review_json.hpp"

#include <array>
#include <string_view>

namespace tenvar::codec {

namespace {

void OptionalDouble(JsonWriter& w, const std::optional<double>& v) {
    if (v) {
        w.Double(*v);
    } else {
        w.Null();
    }
}

// The state seen from now; a card never reviewed is "new", with nulls.
void WriteSeenState(JsonWriter& w, const models::ReviewEntry& e) {
    // Whether the card has a state decides every member below except recall_probability, which
    // follows its own optional in the entry.
    const std::optional<models::ReviewState>& s = e.card.state;
    w.BeginObject();
    w.Key("status");
    w.String(s ? "review" : "new");
    w.Key("stability");
    OptionalDouble(w, s ? std::optional<double>(s->memory.stability) : std::nullopt);
    w.Key("difficulty");
    OptionalDouble(w, s ? std::optional<double>(s->memory.difficulty) : std::nullopt);
    w.Key("due");
    s ? w.TimeString(s->due) : w.Null();
    w.Key("last_review");
    s ? w.TimeString(s->last_review) : w.Null();
    w.Key("recall_probability");
    OptionalDouble(w, e.recall_probability);
    w.Key("review_count");
    // The counts of a new card are 0, not null like its other figures.
    w.Int(s ? s->review_count : 0);
    w.Key("lapse_count");
    w.Int(s ? s->lapse_count : 0);
    w.EndObject();
}

void WriteWindow(JsonWriter& w, std::string_view name, const models::ReviewWindow& window) {
    w.Key(name);
    w.BeginObject();
    w.Key("reviews");
    w.Int(window.reviews);
    w.Key("recalled");
    w.Int(window.recalled);
    w.Key("recalled_share");
    // A window without reviews has no share, which null tells apart from a share of 0. The casts
    // keep the fraction: 3 recalled of 4 reviews gives 0.75.
    if (window.reviews > 0) {
        w.Double(static_cast<double>(window.recalled) / static_cast<double>(window.reviews));
    } else {
        w.Null();
    }
    w.EndObject();
}

}  // namespace

void WriteStoredState(JsonWriter& w, const std::optional<models::ReviewState>& state) {
    if (!state) return w.Null();
    w.BeginObject();
    w.Key("stability");
    w.Double(state->memory.stability);
    w.Key("difficulty");
    w.Double(state->memory.difficulty);
    w.Key("last_review");
    w.TimeString(state->last_review);
    w.Key("due");
    w.TimeString(state->due);
    w.Key("review_count");
    w.Int(state->review_count);
    w.Key("lapse_count");
    w.Int(state->lapse_count);
    w.EndObject();
}

void WriteReviewEntry(JsonWriter& w, const models::ReviewEntry& e) {
    w.BeginObject();
    w.Key("flashcard");
    w.Record(e.card.flashcard);
    w.Key("article_name");
    w.String(e.card.article_name);
    w.Key("state");
    WriteSeenState(w, e);
    w.Key("next");
    // WriteByGrade writes the key before it calls back, so the lambda adds only the value. The
    // same index picks the due time here and the interval below.
    WriteByGrade(w, [&](std::size_t i) { w.TimeString(e.next_due[i]); });
    w.Key("next_days");
    WriteByGrade(w, [&](std::size_t i) { w.Int(e.next_days[i]); });
    w.EndObject();
}

void WriteReviewStats(JsonWriter& w, const models::ReviewStats& stats) {
    w.BeginObject();
    w.Key("due_now");
    w.Int(stats.due_now);
    w.Key("due_today");
    w.Int(stats.due_today);
    w.Key("new");
    w.Int(stats.new_cards);
    w.Key("reviewed");
    w.Int(stats.reviewed);
    constexpr std::array<std::string_view, 3> kWindowNames = {"last_1_day", "last_7_days", "last_30_days"};
    // Names and windows are paired by position, so the order of stats.windows must match
    // kWindowNames. Each window becomes a member beside the counts, not an element of an array.
    for (std::size_t i = 0; i < kWindowNames.size(); ++i) WriteWindow(w, kWindowNames[i], stats.windows[i]);
    w.EndObject();
}

}  // namespace tenvar::codec
