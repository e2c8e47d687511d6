#include "routes/app.hpp"

#include <string>
#include <utility>

#include "static/answer.hpp"
#include "support/log.hpp"

namespace tenvar::routes {

namespace {

constexpr std::string_view kAppPrefix = "/app";

// Whether a routing path lies under the mount point `prefix`; a group's
// middleware runs for every path with its prefix (/application for /app).
bool Under(std::string_view routing_path, std::string_view prefix) {
    return routing_path.starts_with(prefix) &&
           (routing_path.size() == prefix.size() || routing_path[prefix.size()] == '/');
}

}  // namespace

void AppRouter(const web::Router& router, std::shared_ptr<const statics::StaticFiles> files) {
    // Before the routes, so that the answers the router gives by itself (405
    // to a POST, say) are framed like the files.
    router.Use([prefix = router.Prefix()](web::Context& c) {
        if (Under(c.RoutingPath(), prefix)) statics::SetAppFraming(c);
        return c.Next();
    });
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
