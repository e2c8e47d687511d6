/*
 * Turns review logs into the steps a fit replays and splits the samples by time into training and
 * held-out ones. Each card's reviews are filtered, sorted and appended to one shared step array,
 * and each step after a card's first also leaves a key. Once all cards are read, the keys pick the
 * latest samples across cards, and each picked key lowers its card's first_test.
 */
#include "models/detail/review_fit_data.hpp"

#include <algorithm>
#include <tuple>

namespace tenvar::models::detail {

namespace {

bool Earlier(const Time& a, const Time& b) {
    return std::tie(a.unix_seconds, a.nanos) < std::tie(b.unix_seconds, b.nanos);
}

// A sample's place in time; ties fall to the card, then the step, so the split is the same every time.
struct SampleKey {
    Time at;
    uint32_t card = 0;
    uint32_t step = 0;
};

}  // namespace

FitData BuildFitData(const std::vector<CardReviews>& cards) {
    FitData data;
    std::vector<SampleKey> keys;
    std::vector<uint32_t> order;
    for (std::size_t c = 0; c < cards.size(); ++c) {
        const CardReviews& reviews = cards[c];
        // Counts reviews the grade filter below drops, too.
        data.reviews += static_cast<int64_t>(reviews.size());
        order.clear();
        for (std::size_t i = 0; i < reviews.size(); ++i) {
            if (reviews[i].grade >= 1 && reviews[i].grade <= kGradeCount) order.push_back(static_cast<uint32_t>(i));
        }
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return Earlier(reviews[a].reviewed_at, reviews[b].reviewed_at);
        });
        FitCard card;
        card.source = static_cast<uint32_t>(c);
        card.begin = static_cast<uint32_t>(data.steps.size());
        const Time* last = nullptr;
        for (uint32_t i : order) {
            const LoggedReview& r = reviews[i];
            int64_t days = last ? ElapsedDays(*last, r.reviewed_at) : 0;
            // A skipped review leaves `last` alone, so the next gap still runs from the used one.
            if (last && days < 1) {
                ++data.same_day_reviews;
                continue;
            }
            // The card is stored only later, but a second step ensures it will be, at this index.
            if (last) keys.push_back(SampleKey{r.reviewed_at, static_cast<uint32_t>(data.cards.size()), card.size});
            data.steps.push_back(FitStep{static_cast<double>(days), r.grade, i});
            ++card.size;
            last = &r.reviewed_at;
        }
        // Such a card left no key, so no sample can point to it.
        if (card.size < 2) {
            // A card seen once has nothing to predict.
            data.steps.resize(card.begin);
            continue;
        }
        card.first_test = card.size;
        data.cards.push_back(card);
    }

    auto samples = static_cast<int64_t>(keys.size());
    // Rounds up: 11 samples give (11 + 9) / 10 = 2 held out and 9 for training; a lone sample is
    // held out.
    data.test_samples = (samples + kHeldOutDivisor - 1) / kHeldOutDivisor;
    data.train_samples = samples - data.test_samples;
    auto first_test = keys.end() - data.test_samples;
    // Only the split point matters, so neither side needs sorting.
    std::nth_element(keys.begin(), first_test, keys.end(), [](const SampleKey& a, const SampleKey& b) {
        if (Earlier(a.at, b.at)) return true;
        if (Earlier(b.at, a.at)) return false;
        return std::tie(a.card, a.step) < std::tie(b.card, b.step);
    });
    // A card's later samples are later in time, so its held-out ones are a tail.
    for (auto k = first_test; k != keys.end(); ++k) {
        FitCard& card = data.cards[k->card];
        card.first_test = std::min(card.first_test, k->step);
    }
    return data;
}

}  // namespace tenvar::models::detail
