/*
 * Decides whether the web app is served and from which folder. A folder named in the environment
 * takes precedence; otherwise one is looked for near the running binary, and finding none is an
 * error.
 */
#include "main/web_app_env.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "main/env.hpp"
#include "static/answer.hpp"

namespace tenvar::app {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreadable path count as no folder instead of
// throwing.
bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// web/ beside the binary (an installed layout) or one level above it (the
// build folders of a checkout).
std::optional<fs::path> FolderBesideBinary() {
    std::error_code ec;
    fs::path binary = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // The nearer folder wins: for /opt/app/bin/server, /opt/app/bin/web is tried before
    // /opt/app/web. A candidate counts only if it holds the index file, so an unrelated web/
    // folder is passed over.
    for (const fs::path& candidate : {binary.parent_path() / "web", binary.parent_path().parent_path() / "web"}) {
        std::error_code missing;
        if (fs::is_regular_file(candidate / statics::kStaticIndex, missing)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

Result<routes::WebAppSettings> WebAppSettingsFromEnv() {
    routes::WebAppSettings settings;
    std::string on(EnvText("WEB_APP"));
    // Returns before WEB_APP_DIR is read, so a wrong folder there does no harm while the app is
    // off.
    if (on.empty() || on == "off") return settings;
    if (on != "on") return Fail("invalid WEB_APP: " + on + " (on or off)");
    settings.on = true;
    if (std::string dir(EnvText("WEB_APP_DIR")); !dir.empty()) {
        if (!IsFolder(dir)) return Fail("invalid WEB_APP_DIR: " + dir + " is not a folder");
        settings.dir = dir;
        return settings;
    }
    std::optional<fs::path> beside = FolderBesideBinary();
    if (!beside) return Fail("WEB_APP is on but no web/ folder lies beside the binary: set WEB_APP_DIR");
    settings.dir = *beside;
    return settings;
}

}  // namespace tenvar::app
