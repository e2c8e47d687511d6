#pragma once

#include <filesystem>
#include <memory>

#include "static/files.hpp"
#include "web/router.hpp"

namespace tenvar::routes {

// WEB_APP and WEB_APP_DIR, as start-up read them.
struct WebAppSettings {
    bool on = false;
    std::filesystem::path dir;  // set when on
};

// GET and HEAD of every path under the group serve the files; a path that
// names no file gets index.html (the app's own screens), one that could
// leave the folder the ordinary 404.
void AppRouter(const web::Router& router, std::shared_ptr<const statics::StaticFiles> files);

// When the app is on, reads its folder and mounts it at /app. A folder that
// can't be read leaves the app out and says why on standard error.
void MountWebApp(web::App& app, const WebAppSettings& settings);

}  // namespace tenvar::routes
