/*
 * Turns an import request into one file's text, and its counts into a JSON answer. Decompression
 * comes first, because the multipart parts can only be found in the plain bytes.
 */
#include "controller/library_upload.hpp"

#include <utility>
#include <vector>

#include "codec/decode.hpp"
#include "codec/json_writer.hpp"

namespace tenvar::controller {

Result<std::string> UploadedFile(const web::Context& c) {
    Result<std::string> body = codec::DecompressBody(c.Get("Content-Encoding"), c.Body());
    // Decoding errors keep their text but become invalid-input errors.
    if (!body) return Fail(Error::Invalid(body.error().text));
    const std::string_view content_type = c.Get("Content-Type");
    if (codec::ClassifyContentType(content_type) != codec::BodyType::kMultipart) return body;
    Result<std::vector<codec::BodyField>> files = codec::MultipartFiles(content_type, *body);
    if (!files) return Fail(Error::Invalid(files.error().text));
    if (files->empty()) return Fail(Error::Invalid("the form holds no file"));
    // Moves the first file out of the list; further files in the form are ignored.
    return std::move(files->front().value);
}

Status AnswerImported(web::Context& c, int64_t created, int64_t updated) {
    codec::JsonWriter w;
    w.BeginObject();
    w.Key("created");
    w.Int(created);
    w.Key("updated");
    w.Int(updated);
    w.EndObject();
    return c.Status(200).JSON(w.Take());
}

}  // namespace tenvar::controller
