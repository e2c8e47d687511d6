#pragma once

#include <string_view>

#include "models/describe.hpp"
#include "support/error.hpp"

namespace tenvar::codec::detail {

// Fills the record from a JSON body. Members match by JSON name, exactly and
// then ignoring ASCII letter case; unknown members are ignored; null leaves a
// member as it is. Fails with the decoder's message.
Status DecodeJson(std::string_view body, void* record, const models::RecordInfo& info);

}  // namespace tenvar::codec::detail
