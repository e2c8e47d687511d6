#pragma once

#include <string_view>

#include "web/context.hpp"

namespace tenvar::controller {

// Starts a download's body: status 200, the content type, and
// Content-Disposition naming `filename` (plain ASCII, no quotes).
void BeginDownload(web::Context& c, std::string_view content_type, std::string_view filename);
// A download that failed before its answer started answers as a plain
// failure: it names no file any more.
void CancelDownload(web::Context& c);

}  // namespace tenvar::controller
