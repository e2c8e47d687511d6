#pragma once

#include <string>

#include "support/error.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The file a library import reads: the first file part of a
// multipart/form-data body (a browser's upload), or else the body itself,
// its Content-Encoding undone. An invalid-input error when neither gives one.
Result<std::string> UploadedFile(const web::Context& c);

}  // namespace tenvar::controller
