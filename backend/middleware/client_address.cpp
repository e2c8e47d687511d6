#include "middleware/client_address.hpp"

#include <strings.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace tenvar::middleware {

namespace {

constexpr std::string_view kForwardedFor = "X-Forwarded-For";

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The last entry of the last X-Forwarded-For field: lines of one field join
// with commas in order, so that is the last entry of the whole list.
std::optional<std::string_view> LastForwardedFor(const web::HeaderList& headers) {
    const auto field = std::find_if(headers.rbegin(), headers.rend(),
                                    [](const auto& header) { return SameName(header.first, kForwardedFor); });
    if (field == headers.rend()) return std::nullopt;
    return LastListEntry(field->second);
}

}  // namespace

std::string ClientAddress(const web::Request& request, const TrustedProxies& proxies) {
    const std::optional<IpAddress> peer = IpAddress::Parse(request.peer);
    if (!peer) return request.peer;
    return ClientOf(*peer, LastForwardedFor(request.headers), proxies).ToString();
}

}  // namespace tenvar::middleware
