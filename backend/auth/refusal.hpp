#pragma once

#include <string>
#include <tl/expected.hpp>

#include "metrics/metrics.hpp"

namespace tenvar::auth {

// Why the token guard refused a token: the reason, from the fixed set the
// token-refusal metric counts by, and the text the guard logs.
struct GuardRefusal {
    metrics::TokenRefusal reason = metrics::TokenRefusal::kMalformed;
    std::string text;
};

// The guard's verdict on a token: nothing when it passes.
using GuardVerdict = tl::expected<void, GuardRefusal>;

}  // namespace tenvar::auth
