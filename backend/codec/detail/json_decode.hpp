#pragma once

#include <cstddef>
#include <string_view>

#include "models/describe.hpp"
#include "support/error.hpp"

namespace tenvar::codec::detail {

// Fills the record from a JSON body. Members match by JSON name, exactly and
// then ignoring ASCII letter case; unknown members are ignored; null leaves a
// member as it is. Fails with the decoder's message.
Status DecodeJson(std::string_view body, void* record, const models::RecordInfo& info);

// Whether JSON text opens more than `max_depth` objects and arrays inside one
// another, told without parsing it (each level costs a parser memory).
bool NestsDeeperThan(std::string_view json, std::size_t max_depth);

}  // namespace tenvar::codec::detail
