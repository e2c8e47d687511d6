#include "routes/app.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "support/log.hpp"
#include "web/static_answer.hpp"

namespace tenvar::routes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppPrefix = "/app";

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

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
    for (const fs::path& candidate : {binary.parent_path() / "web", binary.parent_path().parent_path() / "web"}) {
        std::error_code missing;
        if (fs::is_regular_file(candidate / web::kStaticIndex, missing)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

Result<WebAppSettings> WebAppSettingsFromEnv() {
    WebAppSettings settings;
    std::string on = Env("WEB_APP");
    if (on.empty() || on == "off") return settings;
    if (on != "on") return Fail("invalid WEB_APP: " + on + " (on or off)");
    settings.on = true;
    if (std::string dir = Env("WEB_APP_DIR"); !dir.empty()) {
        if (!IsFolder(dir)) return Fail("invalid WEB_APP_DIR: " + dir + " is not a folder");
        settings.dir = dir;
        return settings;
    }
    std::optional<fs::path> beside = FolderBesideBinary();
    if (!beside) return Fail("WEB_APP is on but no web/ folder lies beside the binary: set WEB_APP_DIR");
    settings.dir = *beside;
    return settings;
}

void AppRouter(const web::Router& router, std::shared_ptr<const web::StaticFiles> files) {
    router.Get("/*", [files](web::Context& c) { return web::AnswerStaticPath(c, *files, c.Params("*")); });
}

void MountWebApp(web::App& app) {
    Result<WebAppSettings> settings = WebAppSettingsFromEnv();
    if (!settings) {
        LogLine(settings.error().text);
        return;
    }
    if (!settings->on) return;
    Result<std::shared_ptr<const web::StaticFiles>> files = web::StaticFiles::Load(settings->dir);
    if (!files) {
        LogLine("web app left out: " + files.error().text);
        return;
    }
    AppRouter(app.Group(kAppPrefix), std::move(*files));
}

}  // namespace tenvar::routes
