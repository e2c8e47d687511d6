#pragma once

#include <cstdint>
#include <string>

#include "support/error.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The file a library import reads: the first file part of a
// multipart/form-data body (a browser's upload), or else the body itself,
// its Content-Encoding undone. An invalid-input error when neither gives one.
Result<std::string> UploadedFile(const web::Context& c);

// Answers a finished import: 200 {"created":N,"updated":M}.
Status AnswerImported(web::Context& c, int64_t created, int64_t updated);

}  // namespace tenvar::controller
