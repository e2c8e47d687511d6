#include "controller/library_download.hpp"

#include <algorithm>
#include <string>

#include "codec/text.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kDisposition = "Content-Disposition";

}  // namespace

void BeginDownload(web::Context& c, std::string_view content_type, std::string_view filename) {
    c.Set(kDisposition, "attachment; filename=\"" + std::string(filename) + "\"");
    c.BeginBody(200, content_type);
}

void CancelDownload(web::Context& c) {
    if (c.AnswerStarted()) return;
    web::HeaderList& headers = c.response().headers;
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [](const auto& h) { return codec::EqualsIgnoreCase(h.first, kDisposition); }),
                  headers.end());
}

}  // namespace tenvar::controller
