#pragma once

#include "models/review_schedule.hpp"
#include "support/error.hpp"

namespace tenvar::app {

// REVIEW_RETENTION (0.70 to 0.99, default 0.9) and REVIEW_MAX_INTERVAL (days,
// 1 to 36500, default 36500); an unset or empty variable takes its default.
// A value outside its range fails with a text that names the variable, the
// value and the range.
Result<models::ScheduleSettings> ReviewSettingsFromEnv();

}  // namespace tenvar::app
