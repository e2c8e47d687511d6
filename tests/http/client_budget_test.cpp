// The memory and disk budgets that connections share: the limit in all, each
// client's share, the clients tracked, and a body charged as it arrives.
#include "http/client_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "http/detail/charged_body.hpp"

namespace tenvar::http {
namespace client_budget_test {

IpAddress Ip(std::string_view text) { return IpAddress::Parse(text).value(); }

TEST(ClientBudget, LeasesGrowWithinTheLimitAndTheSharesAndGiveBackWhenDone) {
    ClientBudget budget(800);  // each client at most 100
    // The share is an eighth of the limit, here and in the tests below: 8000 gives 1000, and 64
    // KiB gives 8 KiB.
    ASSERT_EQ(budget.Share(), 100u);
    // The steps run in order, each on the state the one before it left, so moving or removing one
    // changes the totals expected after it.
    struct Step {
        const char* name;
        int lease;  // index into the leases below
        std::uint64_t hold;
        bool held;
        std::uint64_t in_use;  // afterwards, in all
    };
    ClientBudget::Lease leases[10];
    const char* const clients[10] = {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                                     "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8", "::ffff:10.0.0.1"};
    for (int i = 0; i < 10; ++i) leases[i].Bind(budget, Ip(clients[i]));
    // Hold names the total a lease should have, not an addition to it. Lease 0 has 60, so 41 for
    // lease 1 would bring their client to 101 and is refused, while 40 brings it to exactly 100. A
    // refused Hold changes nothing, which is why the total stays at 60 and later at 100.
    const Step steps[] = {
        {"a first body", 0, 60, true, 60},
        {"a second body of the same client past its share", 1, 41, false, 60},
        {"the same within the share", 1, 40, true, 100},
        {"a lease never shrinks by Hold", 0, 10, true, 100},
        {"growing past the share keeps what it held", 0, 61, false, 100},
        {"a mapped IPv6 address is the IPv4 client", 9, 1, false, 100},
        {"other clients fill the rest", 2, 100, true, 200},
        {"", 3, 100, true, 300},
        {"", 4, 100, true, 400},
        {"", 5, 100, true, 500},
        {"", 6, 100, true, 600},
        {"", 7, 100, true, 700},
        {"the limit is reached before the last client's share", 8, 101, false, 700},
        {"exactly the limit fits", 8, 100, true, 800},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(leases[s.lease].Hold(s.hold), s.held) << s.name;
        EXPECT_EQ(budget.InUse(), s.in_use) << s.name;
    }
    EXPECT_EQ(leases[0].held(), 60u);
    EXPECT_EQ(budget.InUseBy(Ip("10.0.0.1")), 100u);
    EXPECT_EQ(budget.Clients(), 8u);
    leases[0].Release();
    EXPECT_EQ(budget.InUseBy(Ip("10.0.0.1")), 40u);
    // The client is down to 40 after the release, so 60 more fills its share of 100 exactly.
    EXPECT_TRUE(leases[9].Hold(60)) << "what one body gave back, another of the client may take";
    for (ClientBudget::Lease& lease : leases) lease.Release();
    EXPECT_EQ(budget.InUse(), 0u);
    EXPECT_EQ(budget.Clients(), 0u) << "a client that holds nothing is forgotten";

    ClientBudget::Lease huge;
    huge.Bind(budget, Ip("10.0.0.9"));
    EXPECT_FALSE(huge.Hold(UINT64_MAX)) << "no overflow";
    // A lease that was never bound has no budget to charge, so it refuses even one byte instead of
    // letting it through uncounted.
    ClientBudget::Lease unbound;
    EXPECT_FALSE(unbound.Hold(1));
}

TEST(ClientBudget, AnIpv6ClientIsItsSlash64) {
    ClientBudget budget(800);
    struct Case {
        const char* other;
        bool same_client;
    };
    const Case cases[] = {
        {"2001:db8:1:2::1", true},  {"2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:3::1", false}, {"2001:db8:1:2::", true},
        {"10.0.0.1", false},
    };
    for (const Case& c : cases) {
        ClientBudget::Lease first;
        ClientBudget::Lease second;
        first.Bind(budget, Ip("2001:db8:1:2::abcd"));
        second.Bind(budget, Ip(c.other));
        // The first lease takes the whole share of 100, so one more byte fails exactly when the
        // second address counts as the same client. The limit of 800 leaves plenty of room for a
        // different one.
        ASSERT_TRUE(first.Hold(100)) << c.other;
        EXPECT_EQ(second.Hold(1), !c.same_client) << c.other;
    }
    // Nothing was released by hand: the leases gave back what they held when they went out of
    // scope at the end of each pass. The budget therefore has to outlive its leases.
    EXPECT_EQ(budget.Clients(), 0u);
}

TEST(ClientBudget, TheClientsTrackedAreBoundedByTheLimit) {
    // As many clients as the limit holds grains of; the next new one waits
    // until one leaves, while those tracked may still grow.
    constexpr int kClients = 100;
    ClientBudget budget(kClients * ClientBudget::kClientGrain);
    std::vector<ClientBudget::Lease> leases(kClients + 1);
    for (int i = 0; i <= kClients; ++i) leases[i].Bind(budget, Ip("10.0.1." + std::to_string(i)));
    for (int i = 0; i < kClients; ++i) ASSERT_TRUE(leases[i].Hold(1));
    // Only one byte is asked for by a client that holds nothing, so it is the number of clients
    // that refuses it, not its share.
    EXPECT_FALSE(leases[kClients].Hold(1));
    EXPECT_TRUE(leases[0].Hold(100));
    EXPECT_EQ(budget.Clients(), std::size_t{kClients});
    leases[3].Release();
    // The same lease succeeds without being bound again: a client takes its place when it first
    // holds something, not when the lease is bound.
    EXPECT_TRUE(leases[kClients].Hold(1));
}

TEST(ClientBudget, ConcurrentLeasesNeverPassTheLimitOrAShare) {
    ClientBudget budget(8000);  // shares of 1000
    std::atomic<bool> passed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Threads 0 and 1 use the addresses ending in 0, 1 and 2, threads 2 and 3 those ending in
        // 10, 11 and 12. Two leases of one client can reach 600 and 300 together, but not 600
        // each, as 1200 is past the share of 1000. The step to 1200 fails even for a lease alone.
        // The lease lives for one pass, so its bytes are back before the next begins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                // Two threads share each three clients, each thread one body at a time.
                const IpAddress client = Ip("10.0.2." + std::to_string((t / 2) * 10 + i % 3));
                ClientBudget::Lease lease;
                lease.Bind(budget, client);
                for (std::uint64_t bytes : {300u, 600u, 1200u}) {
                    if (!lease.Hold(bytes)) break;
                    if (budget.InUse() > 8000 || budget.InUseBy(client) > 1000) passed = true;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(passed);
    EXPECT_EQ(budget.InUse(), 0u);
    EXPECT_EQ(budget.Clients(), 0u);
}

TEST(ByteBudget, TakesWithinItsLimit) {
    ByteBudget budget(100);
    EXPECT_TRUE(budget.Take(60));
    // 60 and 41 would make 101. The refused call takes nothing, or the 40 that follows would not
    // fit.
    EXPECT_FALSE(budget.Take(41));
    EXPECT_TRUE(budget.Take(40));
    budget.Give(100);
    EXPECT_EQ(budget.InUse(), 0u);
    EXPECT_FALSE(budget.Take(UINT64_MAX));
    // A limit of zero means no room at all, not an unlimited budget.
    ByteBudget none(0);
    EXPECT_FALSE(none.Take(1));
}

// A request parsed through the charged body, its bytes given in pieces as
// they would arrive.
struct Arrival {
    const char* name;
    std::string head;
    std::vector<std::size_t> pieces;  // body bytes per arrival
    std::vector<std::uint64_t> held;  // the lease after each
};

TEST(ChargedBody, HoldsWhatHasArrivedNeverTheDeclaredLength) {
    using Parser = boost::beast::http::request_parser<detail::ChargedBody>;
    const std::string post = "POST /tenvar/auth/login HTTP/1.1\r\nHost: x\r\n";
    // Room starts at 4096 bytes and doubles when outgrown, but stops at a declared length; a piece
    // too large for the doubled room gets just what is needed. In the first case 4 x 1024 fills
    // 4096, the fifth piece makes 5120 and takes 8192, the next makes 9216 and takes 16384, and
    // the last makes 109216, more than the doubled 32768, so exactly that is held. A declared 100
    // holds 100 from the first piece, and 10000 caps the step from 8192 to 16384.
    const Arrival arrivals[] = {
        {"a declared 4 MiB trickled",
         post + "Content-Length: 4194304\r\n\r\n",
         {1024, 1024, 1024, 1024, 1024, 4096, 100000},
         {4096, 4096, 4096, 4096, 8192, 16384, 109216}},
        {"a small declared body holds only its length", post + "Content-Length: 100\r\n\r\n", {40, 60}, {100, 100}},
        {"a body that comes at once", post + "Content-Length: 20000\r\n\r\n", {20000}, {20000}},
        {"doubling stops at the declared length",
         post + "Content-Length: 10000\r\n\r\n",
         {3000, 3000, 4000},
         {4096, 8192, 10000}},
        {"a chunked body grows as a declared one",
         post + "Transfer-Encoding: chunked\r\n\r\n",
         {100, 5000, 10000},
         {4096, 8192, 16384}},
    };
    for (const Arrival& a : arrivals) {
        // A 256 MiB limit gives a share of 32 MiB, so no growth in this test is refused.
        ClientBudget budget(std::uint64_t{256} << 20);
        ClientBudget::Lease lease;
        lease.Bind(budget, Ip("10.0.3.1"));
        Parser parser;
        parser.body_limit(detail::kMaxBodyBytes);
        parser.eager(true);  // a chunk's size line and its data in one call
        boost::beast::error_code ec;
        parser.put(boost::asio::buffer(a.head), ec);
        ASSERT_FALSE(ec) << a.name << ": " << ec.message();
        ASSERT_TRUE(parser.is_header_done()) << a.name;
        // The lease has to be in place before the first body byte is parsed, since arriving bytes
        // are charged to it.
        parser.get().body().lease = &lease;
        const bool chunked = a.head.find("chunked") != std::string::npos;
        std::size_t sent = 0;
        for (std::size_t i = 0; i < a.pieces.size(); ++i) {
            std::string piece(a.pieces[i], 'x');
            if (chunked) {
                char size[16];
                // The line break that ends a chunk's data is sent in front of the next chunk's
                // size, so the first piece has none. The sizes are hexadecimal: 100 goes out as
                // 64, and 5000 as 1388 after the break. No closing zero chunk is sent, so the body
                // stays open while it is checked.
                std::snprintf(size, sizeof size, "%s%zx\r\n", i == 0 ? "" : "\r\n", piece.size());
                piece = size + piece;
            }
            std::size_t used = parser.put(boost::asio::buffer(piece), ec);
            ASSERT_FALSE(ec) << a.name << ": " << ec.message();
            // The parser must consume the whole piece, because the loop does not offer leftover
            // bytes again.
            ASSERT_EQ(used, piece.size()) << a.name;
            sent += a.pieces[i];
            EXPECT_EQ(lease.held(), a.held[i]) << a.name << " after " << sent << " bytes";
            EXPECT_EQ(parser.get().body().text.size(), sent) << a.name;
            EXPECT_EQ(parser.get().body().text.capacity(), lease.held()) << a.name << ": the charge is the memory";
        }
        EXPECT_EQ(budget.InUse(), lease.held()) << a.name;
    }
}

TEST(ChargedBody, ABodyPastItsClientsShareIsRefused) {
    using Parser = boost::beast::http::request_parser<detail::ChargedBody>;
    ClientBudget budget(std::uint64_t{64} << 10);  // a share of 8 KiB
    ClientBudget::Lease lease;
    lease.Bind(budget, Ip("10.0.3.2"));
    Parser parser;
    parser.body_limit(detail::kMaxBodyBytes);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(std::string("POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n")), ec);
    ASSERT_FALSE(ec);
    parser.get().body().lease = &lease;
    // A piece larger than the doubled room takes just what it needs.
    parser.put(boost::asio::buffer(std::string(8000, 'x')), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(lease.held(), 8000u);
    // This makes 9000 bytes, past the share of 8192, so the lease cannot grow whatever step is
    // tried. The body reports that both as a parser error and in its refused flag.
    parser.put(boost::asio::buffer(std::string(1000, 'x')), ec);
    EXPECT_TRUE(ec);
    EXPECT_TRUE(parser.get().body().refused);
    EXPECT_EQ(lease.held(), 8000u) << "a refused growth keeps what it held";
}

}  // namespace client_budget_test
}  // namespace tenvar::http
