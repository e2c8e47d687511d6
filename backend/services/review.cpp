#include "services/review.hpp"

#include <algorithm>
#include <utility>

#include "models/review_parameters.hpp"
#include "repo/review.hpp"

namespace tenvar::services {

namespace {

using models::ReviewCard;
using models::ReviewEntry;
using models::ScheduleSettings;

// A review sent from a device whose clock runs a little ahead is still accepted.
constexpr int64_t kClockSkewSeconds = 60;

constexpr int64_t kSecondsPerDay = 86400;

std::optional<models::ReviewedMemory> MemoryOf(const ReviewCard& card) {
    if (!card.state) return std::nullopt;
    return models::ReviewedMemory{card.state->memory, card.state->last_review};
}

bool Before(const Time& a, const Time& b) {
    return a.unix_seconds < b.unix_seconds || (a.unix_seconds == b.unix_seconds && a.nanos < b.nanos);
}

// The start of the UTC day after the one `t` falls in.
Time EndOfUtcDay(const Time& t) {
    int64_t day = t.unix_seconds / kSecondsPerDay - (t.unix_seconds % kSecondsPerDay < 0 ? 1 : 0);
    Time end;
    end.unix_seconds = (day + 1) * kSecondsPerDay;
    return end;
}

// `settings`: the server's schedule with the card owner's own parameters put in.
repo::ReviewWrite Decide(const ReviewCard& card,
                         models::Grade grade,
                         const Time& at,
                         const ScheduleSettings& settings) {
    const auto chosen = static_cast<std::size_t>(static_cast<int>(grade) - 1);
    models::SchedulePlan plan = models::Plan(MemoryOf(card), at, settings);
    repo::ReviewWrite write;
    models::ReviewState& s = write.state;
    s.memory = plan.memory[chosen];
    s.last_review = at;
    s.due = models::AddDays(at, plan.interval_days[chosen]);
    s.review_count = card.state ? card.state->review_count + 1 : 1;
    // Forgetting a card never learnt is not a lapse.
    s.lapse_count = card.state ? card.state->lapse_count + (models::CountsAsWrong(grade) ? 1 : 0) : 0;
    write.log.grade = static_cast<int>(grade);
    write.log.reviewed_at = at;
    write.log.elapsed_days = plan.elapsed_days;
    write.log.scheduled_days = plan.interval_days[chosen];
    write.log.memory = s.memory;
    return write;
}

// The card seen from `now`; a card reviewed a moment ahead of this clock
// is seen from its last review.
ReviewEntry Entry(ReviewCard card, const Time& now, const ScheduleSettings& settings) {
    ReviewEntry entry;
    std::optional<models::ReviewedMemory> memory = MemoryOf(card);
    Time at = now;
    if (memory && Before(at, memory->last_review)) at = memory->last_review;
    models::SchedulePlan plan = models::Plan(memory, at, settings);
    if (memory) {
        entry.recall_probability = models::RecallProbability(static_cast<double>(plan.elapsed_days),
                                                             memory->memory.stability, settings.weights);
    }
    for (std::size_t i = 0; i < plan.interval_days.size(); ++i) {
        entry.next_days[i] = plan.interval_days[i];
        entry.next_due[i] = models::AddDays(at, plan.interval_days[i]).InLocalZone();
    }
    entry.card = std::move(card);
    if (entry.card.state) {
        // Shown like every other time the server writes, whatever offset the review was sent with.
        entry.card.state->last_review = entry.card.state->last_review.InLocalZone();
        entry.card.state->due = entry.card.state->due.InLocalZone();
    }
    return entry;
}

}  // namespace

ReviewService::ReviewService(std::shared_ptr<repo::ReviewRepository> repo, ScheduleSettings settings, Clock clock)
    : repo_(std::move(repo)), settings_(settings), clock_(std::move(clock)) {}

Result<std::vector<ReviewEntry>> ReviewService::DueCards(std::string_view username,
                                                         std::optional<uint64_t> article_id,
                                                         int64_t limit) {
    const Time now = clock_();
    Result<repo::ScheduledCards> due = repo_->SelectDue(username, article_id, now, limit);
    if (!due) return Fail(due.error());
    const ScheduleSettings settings = models::ScheduleFor(settings_, due->schedule);
    std::vector<ReviewEntry> entries;
    entries.reserve(due->cards.size());
    for (ReviewCard& card : due->cards) entries.push_back(Entry(std::move(card), now, settings));
    return entries;
}

Result<ReviewEntry> ReviewService::Review(std::string_view username,
                                          uint64_t flashcard_id,
                                          models::Grade grade,
                                          std::optional<Time> reviewed_at) {
    const Time now = clock_();
    Time latest = now;
    latest.unix_seconds += kClockSkewSeconds;
    if (reviewed_at && Before(latest, *reviewed_at)) {
        return Fail(Error::Invalid("reviewed_at lies in the future"));
    }

    Result<repo::ScheduledCard> reviewed = repo_->Review(
        username, flashcard_id,
        [&](const ReviewCard& current, const models::LearnerSchedule& own) -> Result<repo::ReviewWrite> {
            const bool after_last = !current.state || !Before(reviewed_at.value_or(now), current.state->last_review);
            if (reviewed_at && !after_last) {
                return Fail(Error::Invalid("reviewed_at lies before the card's last review"));
            }
            // A review answered now that waited for another one of the same card
            // (a double tap) follows it, even if that one's clock ran a moment ahead.
            return Decide(current, grade, after_last ? reviewed_at.value_or(now) : current.state->last_review,
                          models::ScheduleFor(settings_, own));
        });
    if (!reviewed) return Fail(reviewed.error());
    return Entry(std::move(reviewed->card), now, models::ScheduleFor(settings_, reviewed->schedule));
}

Result<models::ReviewStats> ReviewService::Stats(std::string_view username) {
    const Time now = clock_();
    return repo_->SelectStats(username, now, EndOfUtcDay(now));
}

std::shared_ptr<ReviewService> NewReviewService(std::shared_ptr<repo::ReviewRepository> repo,
                                                ScheduleSettings settings,
                                                Clock clock) {
    return std::make_shared<ReviewService>(std::move(repo), settings, std::move(clock));
}

}  // namespace tenvar::services
