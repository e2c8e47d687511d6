#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace tenvar {

// How a base64url text may carry "=" padding.
enum class Base64Padding {
    // Padding may be present or left out; a text whose length is not a
    // multiple of four is completed with "=" before decoding.
    kOptional,
    // No "=" anywhere (RFC 7515 compact form).
    kForbidden,
};

// The URL-safe alphabet of RFC 4648, without padding.
std::string EncodeBase64Url(std::string_view bytes);

// Fails with "illegal base64 data at input byte N". Unused low bits of the
// last character are ignored.
Result<std::string> DecodeBase64Url(std::string_view text, Base64Padding padding);

}  // namespace tenvar
