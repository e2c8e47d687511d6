// The parts of Context that lean on the JSON writer and the body decoders,
// kept apart so the routing core links without them.
#include "web/context.hpp"
#include "web/decode.hpp"
#include "web/json_writer.hpp"

namespace tenvar::web {

tenvar::Status Context::Error(int code, std::string_view text) {
    Status(code);
    return JSON(ErrorBody(text));
}

tenvar::Status Context::Message(int code, std::string_view text) {
    Status(code);
    return JSON(MessageBody(text));
}

tenvar::Status Context::BodyParser(void* record, const models::RecordInfo& info) const {
    return DecodeBody(Get("Content-Type"), Get("Content-Encoding"), request_.body, record, info);
}

}  // namespace tenvar::web
