#include "search/scholar.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "search/extract.hpp"
#include "search/metered_get.hpp"
#include "search/query_url.hpp"
#include "support/log.hpp"

namespace tenvar::search {

namespace {

// Connecting is a small part of a request; a host that can't be reached by
// then won't be reached at all.
constexpr std::chrono::milliseconds kMaxConnectTimeout{5000};

void PrintLine(std::string text) {
    text += '\n';
    WriteStdout(text);
}

}  // namespace

Result<std::vector<models::ArticleSearch>> FetchArticlesFromGoogleScholar(std::string_view query,
                                                                          const ScholarSettings& settings) {
    PrintLine(std::string(query));

    const std::string url = ScholarRequestUrl(settings.base_url, query);
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(settings.timeout);
    const HttpLimits limits{std::min(total, kMaxConnectTimeout), total, kMaxPageBytes};
    auto response = MeteredHttpGet(url, limits);
    if (!response) {
        if (response.error().body_read_failed) {
            PrintLine("<nil>");
        } else {
            // One write, so the two lines stay together among other requests' output.
            PrintLine(response.error().error.text + "\n[]");
        }
        return Fail(std::move(response.error().error));
    }
    PrintLine("<nil>");
    return ExtractResults(response->body);
}

namespace {

class scholarClient final : public Client {
  public:
    explicit scholarClient(ScholarSettings settings) : settings_(std::move(settings)) {}

    Result<std::vector<models::ArticleSearch>> FetchArticles(std::string_view query) override {
        return FetchArticlesFromGoogleScholar(query, settings_);
    }

  private:
    const ScholarSettings settings_;
};

}  // namespace

std::shared_ptr<Client> NewScholarClient(ScholarSettings settings) {
    return std::make_shared<scholarClient>(std::move(settings));
}

}  // namespace tenvar::search
