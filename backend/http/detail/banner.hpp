#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tenvar::http::detail {

// The framed box the server prints on standard output once it listens: its
// name and version, the address to open, where it is bound, and a few
// figures. With `colour`, the frame and the name carry terminal colours.
std::string BannerText(std::string_view host, std::uint16_t port, std::size_t handlers, long pid, bool colour);

// Whether the banner is coloured: when `allowed` (start-up's reading of TERM
// and NO_COLOR) and standard output is a terminal.
bool BannerInColour(bool allowed);

}  // namespace tenvar::http::detail
