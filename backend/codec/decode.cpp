#include "codec/decode.hpp"

#include "codec/detail/fields.hpp"
#include "codec/detail/json_decode.hpp"
#include "codec/detail/xml_decode.hpp"

namespace tenvar::codec {

namespace {

std::string MediaType(std::string_view content_type) {
    std::string ct(content_type);
    for (char& c : ct) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A structured-syntax suffix names the format: application/vnd.api+json
    // reads as application/json, application/problem+xml as application/xml.
    if (std::size_t plus = ct.find('+'); plus != std::string::npos) {
        std::size_t semi = ct.find(';');
        if (semi != std::string::npos && semi < plus) {
            ct.resize(semi);
        } else if (std::size_t slash = ct.find('/'); slash != std::string::npos) {
            std::string suffix = ct.substr(plus + 1, semi == std::string::npos ? semi : semi - plus - 1);
            ct = ct.substr(0, slash + 1) + suffix;
        }
    }
    if (std::size_t semi = ct.find(';'); semi != std::string::npos) ct.resize(semi);
    return ct;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The body the JSON and XML decoders read: decompressed, or, when that fails,
// the decompressor's message, which then fails to decode.
std::string DecodedText(std::string_view content_encoding, std::string_view body) {
    Result<std::string> plain = DecompressBody(content_encoding, body);
    return plain ? std::move(*plain) : std::move(plain.error().text);
}

// A body that does not decode is the client's input at fault. It keeps
// status 0, so the default error handler answers it 500 with the decoder's
// own text, as every handler that hands it back expects.
Status AsInvalidInput(Status decoded) {
    if (!decoded && decoded.error().status == 0) decoded.error().kind = Error::Kind::kInvalidInput;
    return decoded;
}

detail::FormValues ToValues(std::vector<BodyField> fields) {
    detail::FormValues values;
    values.reserve(fields.size());
    for (BodyField& f : fields) values.emplace_back(std::move(f.key), std::move(f.value));
    return values;
}

}  // namespace

BodyType ClassifyContentType(std::string_view content_type) {
    std::string media = MediaType(content_type);
    if (EndsWith(media, "json")) return BodyType::kJson;
    if (StartsWith(media, "application/x-www-form-urlencoded")) return BodyType::kForm;
    if (StartsWith(media, "multipart/form-data")) return BodyType::kMultipart;
    if (StartsWith(media, "text/xml") || StartsWith(media, "application/xml")) return BodyType::kXml;
    return BodyType::kOther;
}

Status DecodeBody(std::string_view content_type,
                  std::string_view content_encoding,
                  std::string_view body,
                  void* record,
                  const models::RecordInfo& info) {
    switch (ClassifyContentType(content_type)) {
        case BodyType::kJson:
            return AsInvalidInput(detail::DecodeJson(DecodedText(content_encoding, body), record, info));
        case BodyType::kForm:
            return AsInvalidInput(detail::ApplyFormValues(ToValues(FormFields(body)), record, info));
        case BodyType::kMultipart: {
            Result<std::vector<BodyField>> fields = MultipartFields(content_type, body);
            if (!fields) return AsInvalidInput(Fail(std::move(fields.error())));
            return AsInvalidInput(detail::ApplyFormValues(ToValues(std::move(*fields)), record, info));
        }
        case BodyType::kXml:
            return AsInvalidInput(detail::DecodeXml(DecodedText(content_encoding, body), record, info));
        case BodyType::kOther:
            break;
    }
    return Fail(Error::Http(422, "Unprocessable Entity"));
}

}  // namespace tenvar::codec
