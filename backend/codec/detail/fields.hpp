#pragma once

// Filling record members from text, shared by the form, multipart and XML
// decoders: they all carry values as text and address members by name.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/decode.hpp"
#include "models/describe.hpp"
#include "support/error.hpp"

namespace tenvar::codec::detail {

// The member whose name (or JSON name) is `key`: an exact match first, then
// one that differs only in ASCII letter case. nullptr when none.
const models::FieldInfo* FindField(const models::RecordInfo& info, std::string_view key, bool by_json_name);

// Stores text converted to the member's type. Empty text stores the zero
// value (absent for optional members). Returns what went wrong, if anything.
// `trim` strips surrounding white space before converting numbers and bools.
std::optional<std::string> StoreText(models::Kind kind, void* member, std::string_view text, bool trim);

using FormValues = std::vector<std::pair<std::string, std::string>>;

// Fills the record from decoded form fields (keys and values already
// unescaped). Keys match member names, not JSON names, ignoring letter case;
// keys that name no member are ignored; of a repeated key the last value
// counts. Failures read "failed to decode: ...".
Status ApplyFormValues(const FormValues& values, void* record, const models::RecordInfo& info);

}  // namespace tenvar::codec::detail
