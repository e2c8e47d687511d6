#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/describe.hpp"
#include "support/error.hpp"

namespace tenvar::codec {

// A decompressed body never grows past the request body limit.
inline constexpr std::size_t kMaxDecodedBodyBytes = 4 << 20;

enum class BodyType { kJson, kForm, kMultipart, kXml, kOther };

// Lower-cased, "+suffix" replacing the subtype, cut at ';', then classified.
BodyType ClassifyContentType(std::string_view content_type);

// Undoes gzip, deflate, br and brotli in the order listed; other codings are
// left as they are. Fails when a coding cannot be undone or the result would
// exceed kMaxDecodedBodyBytes.
Result<std::string> DecompressBody(std::string_view content_encoding, std::string_view body);

// Fills `record` from the body by its content type. JSON failures carry the
// decoder's text ("unexpected end of JSON input" for an empty body), form
// failures begin "failed to decode: ", XML failures "failed to unmarshal: ",
// anything else is the HTTP error 422 "Unprocessable Entity".
Status DecodeBody(std::string_view content_type,
                  std::string_view content_encoding,
                  std::string_view body,
                  void* record,
                  const models::RecordInfo& info);

// One field of a form or multipart body: key and value decoded, and where the
// value's bytes lie in the body (the debug printer masks them there).
struct BodyField {
    std::string key;
    std::string value;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

// The fields of an application/x-www-form-urlencoded body, in body order.
std::vector<BodyField> FormFields(std::string_view body);

// The text fields of a multipart/form-data body (parts with a file name are
// not text fields). Fails with the parser's message.
Result<std::vector<BodyField>> MultipartFields(std::string_view content_type, std::string_view body);
// The file parts of a multipart/form-data body (uploads), in body order; each
// field's key is the part's name, its value the file's bytes.
Result<std::vector<BodyField>> MultipartFiles(std::string_view content_type, std::string_view body);

// The member path a form key addresses: a[b][c] and a.b.c both give a, b, c.
std::vector<std::string> FormKeyPath(std::string_view key);

}  // namespace tenvar::codec
