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

}  // namespace tenvar::middleware
