#pragma once

#include <functional>

#include "support/time.hpp"

namespace tenvar::repo {

// Tells a store the time it writes into updated_at and deleted_at: the
// server's clock, as BuildApp passes it.
using Clock = std::function<Time()>;

}  // namespace tenvar::repo
