#pragma once

#include <functional>

#include "support/time.hpp"

namespace tenvar::services {

// Tells the services what time it is: start-up hands them Time::Now, a test
// a clock it sets, so that every time a service writes comes from one place.
using Clock = std::function<Time()>;

}  // namespace tenvar::services
