#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "support/error.hpp"

namespace tenvar::services {

// Takes an export's text a piece at a time, as it is written; a failure
// stops the export.
using TextSink = std::function<Status(std::string_view piece)>;

// Pieces of about this size go to a sink: few enough calls, little held.
inline constexpr std::size_t kSinkPieceBytes = 64 << 10;

}  // namespace tenvar::services
