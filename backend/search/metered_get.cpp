#include "search/metered_get.hpp"

#include "metrics/metrics.hpp"

namespace tenvar::search {

namespace {

// HttpGet's failure texts: its own for an oversized page, libcurl's for
// every kind of timeout ("Operation timed out after ...", "Connection timed
// out after ...", "Resolving timed out after ...").
metrics::SearchOutcome OutcomeOf(const tl::expected<HttpResponse, HttpGetError>& response) {
    if (response) return metrics::SearchOutcome::kOk;
    std::string_view text = response.error().error.text;
    if (text.find("response body larger than") != std::string_view::npos) return metrics::SearchOutcome::kTooLarge;
    if (text.find("timed out") != std::string_view::npos) return metrics::SearchOutcome::kTimeout;
    return metrics::SearchOutcome::kFailed;
}

}  // namespace

tl::expected<HttpResponse, HttpGetError> MeteredHttpGet(std::string_view url, const HttpLimits& limits) {
    const metrics::Clock::time_point started = metrics::Clock::now();
    auto response = HttpGet(url, limits);
    metrics::CountSearch(OutcomeOf(response), metrics::Clock::now() - started);
    return response;
}

}  // namespace tenvar::search
