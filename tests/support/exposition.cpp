/*
 * Turns a metrics scrape into a list of samples by giving it to a Python script and reading back
 * what the script prints. ParseExposition writes text and script to a temporary directory, runs
 * the interpreter through a pipe, then cuts each output line into fields and the label field into
 * pairs. SampleValue searches the resulting list. The separators that the script prints and those
 * given to Split must stay the same.
 */
#include "support/exposition.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/process.hpp"

namespace tenvar::testing {

namespace {

// Prints one sample a line: type, name, labels as k=v joined by \x1f, value; tab-separated.
constexpr const char* kParser = R"(
import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(sys.stdin.read()):
    for s in family.samples:
        labels = "\x1f".join(k + "=" + v for k, v in sorted(s.labels.items()))
        print(family.type, s.name, labels, repr(float(s.value)), sep="\t")
)";

// Keeps empty fields, so a sample without labels still has four. getline yields no piece after a
// final separator, hence the extra one: "a\t" gives "a" and "". Empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

}  // namespace

std::optional<std::vector<MetricSample>> ParseExposition(std::string_view text) {
    std::string dir = MakeTempDir();
    std::string input = dir + "/metrics.txt";
    std::string script = dir + "/parse.py";
    // The unnamed stream closes at the end of the statement, so the file is flushed before the
    // interpreter reads it.
    std::ofstream(input) << text;
    std::ofstream(script) << kParser;
    // Debian's interpreter, which has Debian's module, whatever else is on PATH.
    std::string command = "/usr/bin/python3 " + script + " < " + input;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // An exception in the script gives a non-zero exit status, so samples printed before the error
    // are dropped too.
    if (::pclose(pipe) != 0) return std::nullopt;

    std::vector<MetricSample> samples;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() != 4) return std::nullopt;
        MetricSample sample{fields[0], fields[1], {}, std::stod(fields[3])};
        if (!fields[2].empty()) {
            for (const std::string& pair : Split(fields[2], '\x1f')) {
                // The first '=' ends the name, so a value may hold more of them: "q=a=b" gives q
                // the value "a=b".
                std::size_t eq = pair.find('=');
                sample.labels[pair.substr(0, eq)] = pair.substr(eq + 1);
            }
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

double SampleValue(const std::vector<MetricSample>& samples,
                   std::string_view name,
                   const std::map<std::string, std::string>& labels) {
    for (const MetricSample& s : samples) {
        // The maps must be equal, so one extra label on the sample is enough to pass it over.
        if (s.name == name && s.labels == labels) return s.value;
    }
    return 0;
}

}  // namespace tenvar::testing
