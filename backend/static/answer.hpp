#pragma once

#include "static/files.hpp"
#include "support/error.hpp"
#include "web/context.hpp"

namespace tenvar::statics {

// Answers a GET or HEAD with a file of the app: 304 when the client's copy is
// current (If-None-Match, or else If-Modified-Since), otherwise 200 with the
// file, compressed when the client accepts gzip. Every answer carries the
// validators and says that caches must revalidate, since the app's file names
// don't change with their content.
Status AnswerStaticFile(web::Context& c, const StaticFile& file);

// The page served for every path that names no file: the app's own screens.
inline constexpr std::string_view kStaticIndex = "index.html";

// Answers a GET or HEAD for `rest`, the path below the folder's mount point:
// its file, the index when it names none, and the ordinary 404 when it could
// leave the folder (see StaticFileKey and StaticFiles::LeadsOutside). Every
// one of these answers carries the app's Content-Security-Policy as a header,
// with frame-ancestors 'none', and X-Frame-Options: DENY.
Status AnswerStaticPath(web::Context& c, const StaticFiles& files, std::string_view rest);

// Sets the app's Content-Security-Policy (with frame-ancestors 'none') and
// X-Frame-Options: DENY on the answer, as every answer under the app's mount
// point carries them, the router's own (a 405, say) included.
void SetAppFraming(web::Context& c);

// Whether an Accept-Encoding value accepts gzip (by name or "*", q above 0).
bool AcceptsGzip(std::string_view accept_encoding);

// Whether an If-None-Match value lists one of the tags ("*" lists every one);
// weak tags compare by their opaque part, as the header's weak comparison says.
bool NoneMatchLists(std::string_view if_none_match, std::string_view etag);

}  // namespace tenvar::statics
