#pragma once

#include "routes/app.hpp"
#include "support/error.hpp"

namespace tenvar::app {

// WEB_APP ("on" or "off"; unset or empty is off) and WEB_APP_DIR (default: a
// web/ folder beside the binary or one level above it). An unknown WEB_APP
// value, or an app turned on without a folder to serve, is an error whose
// text names the setting.
Result<routes::WebAppSettings> WebAppSettingsFromEnv();

}  // namespace tenvar::app
