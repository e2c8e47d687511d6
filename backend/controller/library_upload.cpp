#include "controller/library_upload.hpp"

#include <utility>
#include <vector>

#include "codec/decode.hpp"

namespace tenvar::controller {

Result<std::string> UploadedFile(const web::Context& c) {
    Result<std::string> body = codec::DecompressBody(c.Get("Content-Encoding"), c.Body());
    if (!body) return Fail(Error::Invalid(body.error().text));
    const std::string_view content_type = c.Get("Content-Type");
    if (codec::ClassifyContentType(content_type) != codec::BodyType::kMultipart) return body;
    Result<std::vector<codec::BodyField>> files = codec::MultipartFiles(content_type, *body);
    if (!files) return Fail(Error::Invalid(files.error().text));
    if (files->empty()) return Fail(Error::Invalid("the form holds no file"));
    return std::move(files->front().value);
}

}  // namespace tenvar::controller
