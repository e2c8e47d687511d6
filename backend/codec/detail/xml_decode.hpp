#pragma once

#include <string_view>

#include "models/describe.hpp"
#include "support/error.hpp"

namespace tenvar::codec::detail {

// Fills the record from an XML body: the child elements of the root element
// match members by member name or JSON name, ignoring ASCII letter case; a
// repeated element of a list member adds one element each. Attributes and
// unknown elements are ignored. Failures read "failed to unmarshal: ...".
Status DecodeXml(std::string_view body, void* record, const models::RecordInfo& info);

}  // namespace tenvar::codec::detail
