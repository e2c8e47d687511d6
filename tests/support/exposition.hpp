#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tenvar::testing {

// One sample of a scrape, as an independent parser of the Prometheus text
// format (Debian's python3-prometheus-client) read it.
struct MetricSample {
    std::string type;  // of its family: counter, gauge, histogram
    std::string name;  // with its suffix (_total, _bucket, ...)
    std::map<std::string, std::string> labels;
    double value = 0;
};

// Every sample of `text`; nullopt when the parser refuses the text.
std::optional<std::vector<MetricSample>> ParseExposition(std::string_view text);

// The value of the sample with exactly these labels; 0 when there is none.
double SampleValue(const std::vector<MetricSample>& samples,
                   std::string_view name,
                   const std::map<std::string, std::string>& labels = {});

}  // namespace tenvar::testing
