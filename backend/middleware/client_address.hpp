#pragma once

#include <string>

#include "support/ip_address.hpp"
#include "web/context.hpp"

namespace tenvar::middleware {

// The address a request comes from (see ClientOf): its peer's, or, when the
// peer is a trusted proxy, the last X-Forwarded-For entry. Addresses come in
// one canonical text form; a peer that is no address is given as it is.
std::string ClientAddress(const web::Request& request, const TrustedProxies& proxies);

}  // namespace tenvar::middleware
