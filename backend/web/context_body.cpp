// The parts of Context that lean on the JSON writer and the body decoders,
// kept apart so the routing core links without them.
#include "codec/decode.hpp"
#include "codec/json_writer.hpp"
#include "web/context.hpp"

namespace tenvar::web {

tenvar::Status Context::Error(int code, std::string_view text) {
    Status(code);
    return JSON(codec::ErrorBody(text));
}

tenvar::Status Context::Message(int code, std::string_view text) {
    Status(code);
    return JSON(codec::MessageBody(text));
}

tenvar::Status Context::BodyParser(void* record, const models::RecordInfo& info) const {
    return codec::DecodeBody(Get("Content-Type"), Get("Content-Encoding"), request_.body, record, info);
}

}  // namespace tenvar::web
