#include "web/decode.hpp"

namespace tenvar::web {

// Placeholder until the body decoders land: every body is undecodable.
Status DecodeBody(std::string_view, std::string_view, std::string_view, void*, const models::RecordInfo&) {
    return Fail(Error::Http(422, "Unprocessable Entity"));
}

}  // namespace tenvar::web
