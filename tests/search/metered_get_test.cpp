#include "search/metered_get.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "metrics/metrics.hpp"
#include "support/fake_scholar.hpp"

namespace tenvar::search {
namespace metered_get_test {

using testing::FakeScholar;
using namespace std::chrono_literals;

// The count of search requests with this outcome so far in this process.
long SearchCount(std::string_view outcome) {
    const std::string text = metrics::Exposition();
    const std::string sample = "tenvar_search_requests_total{outcome=\"" + std::string(outcome) + "\"} ";
    std::size_t at = text.find(sample);
    if (at == std::string::npos) return -1;
    return std::stol(text.substr(at + sample.size()));
}

// A loopback port that refuses connections: bound once, then released.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Each way a request ends is counted under its own outcome, told by which
// limit (if any) ended it, never by the failure's text.
TEST(MeteredGetTest, EachEndingIsCountedByItsOutcome) {
    FakeScholar answering;
    answering.SetAnswer(200, std::string(64, 'x'));
    FakeScholar silent;
    silent.SetMode(FakeScholar::Mode::kNeverAnswer);
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    struct Case {
        std::string url;
        HttpLimits limits;
        std::string_view outcome;
    } cases[] = {
        {answering.BaseUrl() + "/", {1000ms, 2000ms, 1024}, "ok"},
        {answering.BaseUrl() + "/", {1000ms, 2000ms, 16}, "too_large"},
        {silent.BaseUrl() + "/", {1000ms, 300ms, 1024}, "timeout"},
        {closed, {1000ms, 2000ms, 1024}, "failed"},
    };
    for (const Case& c : cases) {
        const long before = SearchCount(c.outcome);
        auto response = MeteredHttpGet(c.url, c.limits);
        EXPECT_EQ(response.has_value(), c.outcome == "ok") << c.outcome;
        EXPECT_EQ(SearchCount(c.outcome), before + 1) << c.outcome;
    }
}

}  // namespace metered_get_test
}  // namespace tenvar::search
