/*
 * Wraps HttpGet so that each request is reported once to the search metrics, with its outcome and
 * duration, and hands the response back unchanged.
 */
#include "search/metered_get.hpp"

#include "metrics/metrics.hpp"

namespace tenvar::search {

namespace {

// Judges the transfer, not the HTTP status: a 500 answer is kOk. Failed connections and broken
// body reads carry no limit and end up as kFailed.
metrics::SearchOutcome OutcomeOf(const tl::expected<HttpResponse, HttpGetError>& response) {
    if (response) return metrics::SearchOutcome::kOk;
    switch (response.error().limit) {
        case HttpGetError::Limit::kSize:
            return metrics::SearchOutcome::kTooLarge;
        case HttpGetError::Limit::kTime:
            return metrics::SearchOutcome::kTimeout;
        case HttpGetError::Limit::kNone:
            break;
    }
    return metrics::SearchOutcome::kFailed;
}

}  // namespace

tl::expected<HttpResponse, HttpGetError> MeteredHttpGet(std::string_view url, const HttpLimits& limits) {
    const metrics::Clock::time_point started = metrics::Clock::now();
    auto response = HttpGet(url, limits);
    // The time covers the whole HttpGet call, including its hand-over to the blocking pool.
    metrics::CountSearch(OutcomeOf(response), metrics::Clock::now() - started);
    return response;
}

}  // namespace tenvar::search
