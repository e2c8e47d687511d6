#pragma once

#include <string_view>

#include "metrics/metrics.hpp"

namespace tenvar::auth {

// The reason, from a fixed set, of a failure of the guard's rules, by its
// text: every failure that is not about the signature, the key or the time
// claims is about the token's form.
metrics::TokenRefusal GuardRefusalOf(std::string_view failure);

}  // namespace tenvar::auth
