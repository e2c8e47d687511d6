#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tenvar::metrics::detail {

// Upper bounds of the duration buckets, in seconds: from half a millisecond
// (an answer without the database) to ten seconds (the search's limit).
inline constexpr std::array<double, 14> kBucketBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                         0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// Per bucket (the last one past every bound), then the sum in nanoseconds.
inline constexpr std::size_t kHistogramCells = kBucketBounds.size() + 2;
using HistogramValues = std::array<int64_t, kHistogramCells>;

// The single counters, each an index into a shard's scalar cells.
enum Scalar : std::size_t {
    kAccepted,
    kOpen,
    kInFlight,
    kPoolInUse,
    kPoolIdle,
    kConnectionFailures,
    kHashesWaiting,
    kSendTimeouts,
    kSpoolOverflows,
    kLoginThrottled,
    kStatements,                       // three outcomes
    kTokenRefusals = kStatements + 3,  // six reasons
    kSearches = kTokenRefusals + 6,    // four outcomes
    kRefused = kSearches + 4,          // statuses 400 to 599
    kScalarCount = kRefused + 200,
};

enum FixedHistogram : std::size_t { kPoolWait, kStatementTime, kHashTime, kSearchTime, kFixedHistogramCount };

// The sum of every shard at one moment.
struct Snapshot {
    std::array<int64_t, kScalarCount> scalars{};
    std::array<HistogramValues, kFixedHistogramCount> histograms{};
    std::map<uint64_t, int64_t> requests;             // by RequestKey
    std::map<uint32_t, HistogramValues> route_times;  // by route id
    std::vector<std::string> routes;                  // pattern by route id
};

// method (4 bits), status (10 bits) and route, packed as a key.
inline uint64_t RequestKey(std::size_t method, uint32_t route, int status) {
    uint64_t code = status < 0 ? 0 : status > 999 ? 999 : static_cast<uint64_t>(status);
    return (static_cast<uint64_t>(route) << 14) | (code << 4) | (method & 0xF);
}

Snapshot TakeSnapshot();

// The process's own figures, read from /proc when scraped.
struct ProcessFigures {
    double cpu_seconds = 0;
    double resident_bytes = 0;
    double open_fds = 0;
    double max_fds = 0;
    double start_time_seconds = 0;
};
ProcessFigures ReadProcessFigures();

}  // namespace tenvar::metrics::detail
