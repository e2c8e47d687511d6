#include "routes/app.hpp"

#include <string>
#include <utility>

#include "static/answer.hpp"
#include "support/log.hpp"

namespace tenvar::routes {

namespace {

constexpr std::string_view kAppPrefix = "/app";

}  // namespace

void AppRouter(const web::Router& router, std::shared_ptr<const statics::StaticFiles> files) {
    router.Get("/*", [files](web::Context& c) { return statics::AnswerStaticPath(c, *files, c.Params("*")); });
}

void MountWebApp(web::App& app, const WebAppSettings& settings) {
    if (!settings.on) return;
    Result<std::shared_ptr<const statics::StaticFiles>> files = statics::StaticFiles::Load(settings.dir);
    if (!files) {
        LogLine("web app left out: " + files.error().text);
        return;
    }
    AppRouter(app.Group(kAppPrefix), std::move(*files));
}

}  // namespace tenvar::routes
