// The Prometheus text exposition format (version 0.0.4).
#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>

#include "metrics/detail/snapshot.hpp"
#include "metrics/metrics.hpp"
#include "support/http_methods.hpp"

#ifndef TENVAR_VERSION
// Used when the build passes no version; the text ends up as the label of tenvar_build_info.
#define TENVAR_VERSION "unknown"
#endif

namespace tenvar::metrics {

namespace {

using detail::HistogramValues;
using detail::Snapshot;

// The position in each of these three lists is the offset from the first counter of its group:
// "slow" is read from `kStatements + 2`. Order and length must therefore match what is counted
// there and the slots the `Scalar` enum reserves (three, six and four), or counts appear under the
// wrong label or come from the next group.
constexpr std::string_view kStatementOutcomes[] = {"ok", "error", "slow"};
constexpr std::string_view kTokenReasons[] = {"missing", "malformed",          "bad_signature",
                                              "expired", "key_not_configured", "other"};
constexpr std::string_view kSearchOutcomes[] = {"ok", "failed", "timeout", "too_large"};
// Refusals shown even before the first one happens.
constexpr int kKnownRefusals[] = {400, 413, 431};

// to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale; 32 characters are enough for that form.
std::string Number(double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : "NaN";
}

// Counts have their own overload so that they stay exact; a double would lose digits above 2^53.
std::string Number(int64_t value) { return std::to_string(value); }

// A bucket bound as people write it: 0.0005, not 5e-04.
std::string Bound(double value) {
    // Fixed notation can grow long for extreme values, but the bounds passed here need six
    // characters at most.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : "NaN";
}

// Backslash, double quote and line feed are escaped in label values.
std::string Escaped(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Collects the whole text in one string, in the order of the calls. The format wants a family's
// HELP and TYPE lines ahead of its samples and the samples of one family together, so each
// `Family` call is followed by that family's samples before the next one starts. Help texts are
// written unescaped and must hold no backslash or line feed.
class Writer {
  public:
    void Family(std::string_view name, std::string_view type, std::string_view help) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }

    // `labels` is either empty or `name="value",...` already escaped.
    void Sample(std::string_view name, std::string_view labels, const std::string& value) {
        out_ += name;
        if (!labels.empty()) {
            out_ += '{';
            out_ += labels;
            out_ += '}';
        }
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }

    // The cells count each bucket on its own, while the format wants every bucket to include the
    // smaller ones, so a running sum is written: cells 2, 3, 0 come out as 2, 5, 5.
    void Histogram(std::string_view name, std::string_view labels, const HistogramValues& values) {
        std::string bucket = std::string(name) + "_bucket";
        // The trailing comma is there because an `le` label always follows; without other labels
        // the prefix stays empty.
        std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
        int64_t cumulative = 0;
        for (std::size_t i = 0; i < detail::kBucketBounds.size(); ++i) {
            cumulative += values[i];
            Sample(bucket, prefix + "le=\"" + Bound(detail::kBucketBounds[i]) + "\"", Number(cumulative));
        }
        // This cell holds the durations past the last bound. Adding it makes the +Inf bucket the
        // total, which is also written as `_count`, so the two agree as the format requires.
        cumulative += values[detail::kBucketBounds.size()];
        Sample(bucket, prefix + "le=\"+Inf\"", Number(cumulative));
        // The last cell is the sum in nanoseconds: 2500000000 is written as 2.5 seconds.
        Sample(std::string(name) + "_sum", labels, Number(static_cast<double>(values.back()) / 1e9));
        Sample(std::string(name) + "_count", labels, Number(cumulative));
    }

    // Moves the text out, so it is meant as the last call on a writer.
    std::string Take() { return std::move(out_); }

  private:
    std::string out_;
};

// Escapes the value but not the name, which must already be a valid label name. Several labels are
// joined by the caller with commas.
std::string Label(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + Escaped(value) + "\"";
}

void WriteHttp(Writer& w, const Snapshot& s) {
    w.Family("tenvar_http_requests_total", "counter",
             "Requests answered, by method, route pattern (none when no route matched) and status.");
    // Undoes the packing of `RequestKey`, and both must change together. Method 1, route 2 and
    // status 200 pack to 32768 + 3200 + 1 = 35969; the low four bits give 1, the next ten give 200
    // and the rest gives 2.
    for (const auto& [key, count] : s.requests) {
        std::size_t method = key & 0xF;
        int status = static_cast<int>((key >> 4) & 0x3FF);
        std::size_t route = static_cast<std::size_t>(key >> 14);
        // The remainder keeps the four-bit method inside the table whatever its size, and a route
        // id with no entry in the list is labelled "none".
        std::string labels = Label("method", kHttpMethods[method % std::size(kHttpMethods)]) + "," +
                             Label("route", route < s.routes.size() ? s.routes[route] : "none") + "," +
                             Label("status", std::to_string(status));
        w.Sample("tenvar_http_requests_total", labels, Number(count));
    }
    w.Family("tenvar_http_request_duration_seconds", "histogram",
             "Time from a request read to its answer made, by route pattern.");
    // The key here is the bare route id, so nothing has to be unpacked.
    for (const auto& [route, values] : s.route_times) {
        w.Histogram("tenvar_http_request_duration_seconds",
                    Label("route", route < s.routes.size() ? s.routes[route] : "none"), values);
    }
    w.Family("tenvar_http_requests_in_flight", "gauge", "Requests read and not yet answered.");
    w.Sample("tenvar_http_requests_in_flight", "", Number(s.scalars[detail::kInFlight]));
    w.Family("tenvar_http_connections_open", "gauge", "Connections open on the main port.");
    w.Sample("tenvar_http_connections_open", "", Number(s.scalars[detail::kOpen]));
    w.Family("tenvar_http_connections_accepted_total", "counter", "Connections accepted on the main port.");
    w.Sample("tenvar_http_connections_accepted_total", "", Number(s.scalars[detail::kAccepted]));
    w.Family("tenvar_http_requests_refused_total", "counter",
             "Requests the HTTP layer answered by itself, before any middleware, by status.");
    // The 200 slots stand for statuses 400 to 599, so 413 is read from `kRefused + 13`. Zero
    // counts are left out to keep the text short, except for the known refusals, whose series then
    // exist from the start and let a first increase be seen.
    for (int status = 400; status < 600; ++status) {
        int64_t count = s.scalars[detail::kRefused + static_cast<std::size_t>(status - 400)];
        bool known =
            std::find(std::begin(kKnownRefusals), std::end(kKnownRefusals), status) != std::end(kKnownRefusals);
        if (count != 0 || known) {
            w.Sample("tenvar_http_requests_refused_total", Label("status", std::to_string(status)), Number(count));
        }
    }
    w.Family("tenvar_http_send_timeouts_total", "counter",
             "Connections closed because the client took no byte of a pending answer in time.");
    w.Sample("tenvar_http_send_timeouts_total", "", Number(s.scalars[detail::kSendTimeouts]));
    w.Family("tenvar_http_spool_overflows_total", "counter",
             "Answers cut because the bytes spooled for slow readers reached their bound.");
    w.Sample("tenvar_http_spool_overflows_total", "", Number(s.scalars[detail::kSpoolOverflows]));
}

void WriteDatabase(Writer& w, const Snapshot& s) {
    w.Family("tenvar_db_pool_connections", "gauge", "Connections of the database pool, by state.");
    w.Sample("tenvar_db_pool_connections", Label("state", "idle"), Number(s.scalars[detail::kPoolIdle]));
    w.Sample("tenvar_db_pool_connections", Label("state", "in_use"), Number(s.scalars[detail::kPoolInUse]));
    w.Family("tenvar_db_pool_wait_seconds", "histogram", "Time a statement waited for a pool connection.");
    w.Histogram("tenvar_db_pool_wait_seconds", "", s.histograms[detail::kPoolWait]);
    w.Family("tenvar_db_statements_total", "counter",
             "Statements by outcome: ok, error, or slow (succeeded after more than 200 ms).");
    // Each outcome is written even at zero, so the set of series stays the same from one scrape to
    // the next.
    for (std::size_t i = 0; i < std::size(kStatementOutcomes); ++i) {
        w.Sample("tenvar_db_statements_total", Label("outcome", kStatementOutcomes[i]),
                 Number(s.scalars[detail::kStatements + i]));
    }
    w.Family("tenvar_db_statement_duration_seconds", "histogram", "Time a statement took on its connection.");
    w.Histogram("tenvar_db_statement_duration_seconds", "", s.histograms[detail::kStatementTime]);
    w.Family("tenvar_db_connection_failures_total", "counter", "Pool connections that could not be opened.");
    w.Sample("tenvar_db_connection_failures_total", "", Number(s.scalars[detail::kConnectionFailures]));
}

void WriteAccess(Writer& w, const Snapshot& s) {
    w.Family("tenvar_password_hashes_waiting", "gauge", "Password hashes waiting for a free core.");
    w.Sample("tenvar_password_hashes_waiting", "", Number(s.scalars[detail::kHashesWaiting]));
    w.Family("tenvar_password_hash_duration_seconds", "histogram", "Time one bcrypt hash took.");
    w.Histogram("tenvar_password_hash_duration_seconds", "", s.histograms[detail::kHashTime]);
    w.Family("tenvar_token_refusals_total", "counter", "Requests the token guard refused, by reason.");
    for (std::size_t i = 0; i < std::size(kTokenReasons); ++i) {
        w.Sample("tenvar_token_refusals_total", Label("reason", kTokenReasons[i]),
                 Number(s.scalars[detail::kTokenRefusals + i]));
    }
}

void WriteLoginThrottle(Writer& w, const Snapshot& s) {
    w.Family("tenvar_login_throttled_total", "counter", "Logins refused after too many failures, without hashing.");
    w.Sample("tenvar_login_throttled_total", "", Number(s.scalars[detail::kLoginThrottled]));
}

void WriteSearch(Writer& w, const Snapshot& s) {
    w.Family("tenvar_search_requests_total", "counter", "Outbound search requests, by outcome.");
    for (std::size_t i = 0; i < std::size(kSearchOutcomes); ++i) {
        w.Sample("tenvar_search_requests_total", Label("outcome", kSearchOutcomes[i]),
                 Number(s.scalars[detail::kSearches + i]));
    }
    w.Family("tenvar_search_request_duration_seconds", "histogram", "Time an outbound search request took.");
    w.Histogram("tenvar_search_request_duration_seconds", "", s.histograms[detail::kSearchTime]);
}

// Takes no snapshot: these figures are read at the moment of writing, and each is a double, even
// the whole-number ones.
void WriteProcess(Writer& w) {
    detail::ProcessFigures p = detail::ReadProcessFigures();
    w.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent, in seconds.");
    w.Sample("process_cpu_seconds_total", "", Number(p.cpu_seconds));
    w.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    w.Sample("process_resident_memory_bytes", "", Number(p.resident_bytes));
    w.Family("process_open_fds", "gauge", "Open file descriptors.");
    w.Sample("process_open_fds", "", Number(p.open_fds));
    w.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    w.Sample("process_max_fds", "", Number(p.max_fds));
    w.Family("process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch, in seconds.");
    w.Sample("process_start_time_seconds", "", Number(p.start_time_seconds));
    w.Family("tenvar_build_info", "gauge", "Always 1; the version as a label.");
    w.Sample("tenvar_build_info", Label("version", TENVAR_VERSION), "1");
}

}  // namespace

// Takes one snapshot up front and hands it to each writer that needs counters, so the sections of
// one answer describe the same moment; only the process figures are read later. The order of the
// calls sets the order of the families in the text and nothing else. A new family belongs in one
// of these writers, under a name not yet used, since a name may have only one HELP and TYPE pair.
std::string Exposition() {
    Snapshot snapshot = detail::TakeSnapshot();
    Writer w;
    WriteHttp(w, snapshot);
    WriteDatabase(w, snapshot);
    WriteAccess(w, snapshot);
    WriteLoginThrottle(w, snapshot);
    WriteSearch(w, snapshot);
    WriteProcess(w);
    return w.Take();
}

}  // namespace tenvar::metrics
