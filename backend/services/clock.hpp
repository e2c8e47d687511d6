#pragma once

#include "repo/clock.hpp"

namespace tenvar::services {

// Tells the services what time it is: start-up hands them Time::Now, a test
// a clock it sets, so that every time a service writes comes from one place.
// The stores take the same clock.
using Clock = repo::Clock;

}  // namespace tenvar::services
