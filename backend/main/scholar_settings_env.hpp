#pragma once

#include "search/settings.hpp"

namespace tenvar::app {

// SCHOLAR_BASE_URL and SCHOLAR_TIMEOUT (whole seconds, at least 1, at most a
// day); an unset, empty or unusable value keeps its default, a longer
// timeout is cut to a day.
search::ScholarSettings ScholarSettingsFromEnv();

}  // namespace tenvar::app
