#include "main/bibtex_worker_env.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "main/env.hpp"

namespace tenvar::app {

namespace {

// A file that takes longer than a day to read is not being read.
constexpr double kMaxWorkerSeconds = 86'400;

}  // namespace

Result<services::BibtexWorkerSettings> BibtexWorkerSettingsFromEnv() {
    services::BibtexWorkerSettings settings;
    const std::string_view text = EnvText("BIBTEX_WORKER_TIMEOUT");
    if (text.empty()) return settings;
    double seconds = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !(seconds > 0 && seconds <= kMaxWorkerSeconds)) {
        return Fail("invalid BIBTEX_WORKER_TIMEOUT: " + std::string(text));
    }
    // Rounded up: a tiny bound must not turn into none.
    settings.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
    return settings;
}

}  // namespace tenvar::app
