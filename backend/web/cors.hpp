#pragma once

#include "web/context.hpp"

namespace tenvar::web {

// The cross-origin layer: every origin answered as "*", preflights answered
// 204 at once, requested headers echoed, no credentials, no max age.
Handler NewCors();

}  // namespace tenvar::web
