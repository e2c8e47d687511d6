#pragma once

#include <filesystem>
#include <memory>

#include "support/error.hpp"
#include "web/router.hpp"
#include "web/static_files.hpp"

namespace tenvar::routes {

struct WebAppSettings {
    bool on = false;
    std::filesystem::path dir;  // set when on
};

// WEB_APP ("on" or "off"; unset or empty is off) and WEB_APP_DIR (default: a
// web/ folder beside the binary or one level above it). An unknown WEB_APP
// value, or an app turned on without a folder to serve, is an error whose
// text names the setting.
Result<WebAppSettings> WebAppSettingsFromEnv();

// GET and HEAD of every path under the group serve the files; a path that
// names no file gets index.html (the app's own screens), one that could
// leave the folder the ordinary 404.
void AppRouter(const web::Router& router, std::shared_ptr<const web::StaticFiles> files);

// When WEB_APP is on, reads the folder and mounts the app at /app. A setting
// or folder that can't be used leaves the app out and says why on standard
// error (start-up refuses such settings before this runs).
void MountWebApp(web::App& app);

}  // namespace tenvar::routes
