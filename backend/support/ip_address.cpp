/*
 * Turns address text into bytes, holds a list of trusted address ranges, and uses both to decide
 * which address a request comes from. IpAddress::Parse gives each address one form, IPv4 in the
 * first four bytes with zeros after it, and equality and range matching rely on that.
 * TrustedProxies::Parse builds on it and clears the bits past each prefix, which lets Contains
 * mask only the address it is asked about.
 */
#include "support/ip_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tenvar {

namespace {

std::string_view Trim(std::string_view s) {
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
    // inet_pton reads a C string; the longest address text is shorter than this.
    char buffer[INET6_ADDRSTRLEN];
    // A text as long as the buffer is refused too, since the terminator needs the last byte.
    if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';

    IpAddress address;
    if (::inet_pton(AF_INET, buffer, address.bytes.data()) == 1) return address;
    if (::inet_pton(AF_INET6, buffer, address.bytes.data()) != 1) return std::nullopt;
    constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
        std::memmove(address.bytes.data(), address.bytes.data() + 12, 4);
        std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
        return address;
    }
    address.v6 = true;
    return address;
}

std::string IpAddress::ToString() const {
    char buffer[INET6_ADDRSTRLEN];
    if (::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer) == nullptr) return {};
    return buffer;
}

Result<TrustedProxies> TrustedProxies::Parse(std::string_view text) {
    TrustedProxies proxies;
    if (Trim(text).empty()) return proxies;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = Trim(text.substr(0, comma));
        const std::size_t slash = item.find('/');
        const std::optional<IpAddress> base = IpAddress::Parse(item.substr(0, slash));
        if (!base) return Fail("not an address range: '" + std::string(item) + "'");
        const unsigned bits = base->v6 ? 128 : 32;
        unsigned prefix = bits;
        if (slash != std::string_view::npos) {
            const std::string_view length = item.substr(slash + 1);
            const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), prefix);
            // Comparing end with the end of the text refuses trailing characters, as in "/8x".
            if (length.empty() || ec != std::errc() || end != length.data() + length.size() || prefix > bits) {
                return Fail("not an address range: '" + std::string(item) + "'");
            }
        }
        Range range{*base, prefix};
        for (unsigned bit = prefix; bit < bits; ++bit) range.base.bytes[bit / 8] &= ~(0x80u >> (bit % 8));
        proxies.ranges_.push_back(range);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return proxies;
}

bool TrustedProxies::Contains(const IpAddress& address) const {
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& range) {
        if (range.base.v6 != address.v6) return false;
        const unsigned whole = range.prefix / 8;
        if (std::memcmp(range.base.bytes.data(), address.bytes.data(), whole) != 0) return false;
        const unsigned rest = range.prefix % 8;
        // Besides saving work, this keeps the index below in bounds: for a /128, whole is 16, one
        // past the last byte. A prefix of 0 ends here as well and matches every address of its
        // family.
        if (rest == 0) return true;
        const uint8_t mask = static_cast<uint8_t>(0xff00u >> rest);
        return (address.bytes[whole] & mask) == range.base.bytes[whole];
    });
}

std::string_view LastListEntry(std::string_view value) {
    const std::size_t comma = value.rfind(',');
    return Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

IpAddress ClientOf(const IpAddress& peer,
                   std::optional<std::string_view> forwarded_for,
                   const TrustedProxies& proxies) {
    // The header counts only when the peer itself lies in a listed range; from anyone else it is
    // ignored. The entry must come without blanks, as LastListEntry returns it, or it does not
    // parse and the peer is used.
    if (forwarded_for && !proxies.Empty() && proxies.Contains(peer)) {
        if (std::optional<IpAddress> forwarded = IpAddress::Parse(*forwarded_for)) return *forwarded;
    }
    return peer;
}

}  // namespace tenvar
