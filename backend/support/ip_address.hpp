#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace tenvar {

// An IPv4 or IPv6 address as bytes. An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) reads as the IPv4 address, so one range covers both.
struct IpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4

    // nullopt when `text` is not a plain address (no brackets, port or zone).
    static std::optional<IpAddress> Parse(std::string_view text);
    std::string ToString() const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The proxies whose X-Forwarded-For names the client: a list of CIDR ranges.
class TrustedProxies {
  public:
    // Comma-separated ranges such as "127.0.0.1/32, 10.0.0.0/8, ::1/128"; a
    // bare address is a range of one. Empty text trusts no one. Fails on
    // anything else, naming the range that is wrong.
    static Result<TrustedProxies> Parse(std::string_view text);

    bool Contains(const IpAddress& address) const;
    bool Empty() const { return ranges_.empty(); }

  private:
    struct Range {
        IpAddress base;  // bits past the prefix are zero
        unsigned prefix = 0;
    };
    std::vector<Range> ranges_;
};

// The last entry of a comma-separated header value (the whole value when it
// has no comma), without the blanks around it.
std::string_view LastListEntry(std::string_view value);

// The address a request comes from: its peer's, or, when the peer is a
// trusted proxy, `forwarded_for` (the last X-Forwarded-For entry, the one
// that proxy added; earlier ones are the client's to write). An entry that is
// no address, or none, leaves the peer's.
IpAddress ClientOf(const IpAddress& peer, std::optional<std::string_view> forwarded_for, const TrustedProxies& proxies);

}  // namespace tenvar
