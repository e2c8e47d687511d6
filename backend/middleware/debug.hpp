#pragma once

#include <string>
#include <string_view>

#include "web/context.hpp"

namespace tenvar::middleware {

// Prints the request's debug block on standard output, passwords masked, then
// hands the request on.
Status PrintingDebugInfo(web::Context& c);

// The body as the debug block shows it: decompressed, with the values of
// password, old_password and new_password (any case, underscores ignored)
// masked in JSON and form bodies.
std::string MaskedBody(std::string_view content_type, std::string_view content_encoding, std::string_view body);

// The body line's text for a request with this routing path. On the routes
// that carry passwords, a non-empty body that MaskedBody cannot read (any
// content type but JSON, form, multipart and XML, or none) is replaced by
// "[N bytes of <content type> not shown]", N the body's length as received;
// elsewhere, and for every body MaskedBody reads, it is MaskedBody's text.
std::string ShownBody(std::string_view routing_path,
                      std::string_view content_type,
                      std::string_view content_encoding,
                      std::string_view body);

}  // namespace tenvar::middleware
