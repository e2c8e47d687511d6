/*
 * Checks which address counts as the client's when requests may come through proxies.
 * TrustedProxies::Parse turns a comma-separated list of ranges into a set that Contains an address
 * or not, and ClientAddress uses that set to decide between the connection's peer and the
 * X-Forwarded-For header. The first two tests cover the range list by itself, the last one the
 * choice built on it.
 */
#include "middleware/client_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tenvar::middleware {
namespace client_address_test {

// A text that does not parse fails the test here, so an expected false cannot pass merely because
// of a typo in a case.
bool Trusts(std::string_view ranges, std::string_view address) {
    Result<TrustedProxies> proxies = TrustedProxies::Parse(ranges);
    // The message is evaluated only when the check fails, so error() is not called on a parsed
    // list.
    EXPECT_TRUE(proxies) << ranges << ": " << proxies.error().text;
    std::optional<IpAddress> ip = IpAddress::Parse(address);
    EXPECT_TRUE(ip) << address;
    // The short circuit keeps an empty Result or optional from being dereferenced.
    return proxies && ip && proxies->Contains(*ip);
}

TEST(ClientAddressTest, RangesMatchTheirAddressesOnly) {
    struct Case {
        const char* ranges;
        const char* address;
        bool trusted;
    } cases[] = {
        {"127.0.0.1/32", "127.0.0.1", true},
        {"127.0.0.1/32", "127.0.0.2", false},
        {"127.0.0.1", "127.0.0.1", true},  // a bare address is a range of one
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.1.2.3/8", "10.9.9.9", true},  // bits past the prefix do not matter
        {"192.168.0.0/23", "192.168.1.200", true},
        {"192.168.0.0/23", "192.168.2.1", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},  // a v4 range never holds a v6 address
        {"::1/128", "::1", true},
        {"::1/128", "127.0.0.1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::/0", "fe80::1", true},
        {"127.0.0.0/8", "::ffff:127.0.0.5", true},  // IPv4-mapped reads as IPv4
        {" 10.0.0.0/8 , ::1/128 ", "::1", true},
        {"10.0.0.0/8,::1/128", "10.0.0.1", true},
        {"", "127.0.0.1", false},
        {"   ", "127.0.0.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Trusts(c.ranges, c.address), c.trusted) << c.ranges << " " << c.address;
}

TEST(ClientAddressTest, BadRangesAreRefused) {
    for (const char* ranges : {"localhost", "127.0.0.1/33", "::1/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/+8",
                               "10.0.0.0/8x", "10.0.0/8", "10.0.0.0/8,", ",10.0.0.0/8", "10.0.0.0/8;::1", "1.2.3.4 / 8",
                               "[::1]/128", "300.0.0.1/8", "fe80::1%eth0/64"}) {
        Result<TrustedProxies> proxies = TrustedProxies::Parse(ranges);
        EXPECT_FALSE(proxies) << ranges;
    }
}

TEST(ClientAddressTest, ForwardedForIsBelievedFromTrustedPeersOnlyAndThenItsLastEntry) {
    const TrustedProxies proxies = TrustedProxies::Parse("127.0.0.1/32, ::1/128").value();
    struct Case {
        const char* name;
        const char* peer;
        web::HeaderList headers;
        const char* client;
    } cases[] = {
        {"no header", "127.0.0.1", {}, "127.0.0.1"},
        {"trusted peer", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
        {"last entry", "127.0.0.1", {{"X-Forwarded-For", "1.1.1.1, 2.2.2.2,203.0.113.7 "}}, "203.0.113.7"},
        {"last line",
         "127.0.0.1",
         {{"x-forwarded-for", "1.1.1.1"}, {"Accept", "*/*"}, {"X-FORWARDED-FOR", "203.0.113.8"}},
         "203.0.113.8"},
        {"v6 client canonical", "::1", {{"X-Forwarded-For", "2001:DB8:0:0::7"}}, "2001:db8::7"},
        {"mapped client", "127.0.0.1", {{"X-Forwarded-For", "::ffff:198.51.100.1"}}, "198.51.100.1"},
        {"untrusted peer", "198.51.100.2", {{"X-Forwarded-For", "203.0.113.7"}}, "198.51.100.2"},
        {"mapped untrusted peer", "::ffff:198.51.100.2", {{"X-Forwarded-For", "203.0.113.7"}}, "198.51.100.2"},
        {"mapped trusted peer", "::ffff:127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
        {"entry no address", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7, unknown"}}, "127.0.0.1"},
        {"entry with port", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7:5000"}}, "127.0.0.1"},
        {"empty last entry", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7,"}}, "127.0.0.1"},
        {"other header", "127.0.0.1", {{"X-Real-IP", "203.0.113.7"}}, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        web::Request request;
        request.peer = c.peer;
        request.headers = c.headers;
        EXPECT_EQ(ClientAddress(request, proxies), c.client) << c.name;
        EXPECT_EQ(ClientAddress(request, TrustedProxies{}), IpAddress::Parse(c.peer)->ToString())
            << c.name << ": nobody trusted";
    }
}

}  // namespace client_address_test
}  // namespace tenvar::middleware
