#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/ip_address.hpp"

namespace tenvar::middleware {

// LOGIN_FAILURES and TRUSTED_PROXIES: how many failed logins per username and
// client address within 15 minutes refuse further logins (0: logins are not
// throttled), and the proxies whose X-Forwarded-For names the client.
struct LoginThrottling {
    unsigned failures = 0;
    TrustedProxies proxies;
};

// Counts failed logins over a sliding window, per (client address, username)
// and per client address across usernames, so that a guesser is refused
// before a password hash is spent on it. An IPv6 address counts for its /64
// as well, the same two ways: one holder commonly has a whole /64 and can
// send from any address in it. The state is this process's alone and
// bounded: past its bounds the entries failed least recently go first.
// Safe to call from every I/O thread.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // A failure counts for this long.
    static constexpr Clock::duration kWindow = std::chrono::minutes(15);
    // An address may fail this many times the per-pair limit across
    // usernames: enough for a few people behind one address, too few for a
    // sweep over many accounts.
    static constexpr unsigned kAddressFactor = 10;
    // Pairs and addresses remembered at once (a few hundred bytes each).
    static constexpr std::size_t kMaxKeys = 100'000;
    // Failure times remembered at once (8 bytes each), which bounds memory
    // whatever the per-pair limit.
    static constexpr std::size_t kMaxFailures = 1'000'000;
    // Usernames are remembered up to this many bytes (and a hash of the
    // rest), so a long name costs no more memory than a short one.
    static constexpr std::size_t kMaxUsernameBytes = 128;
    // The IPv6 prefix counted like an address: the size of one site's subnet,
    // the least a provider hands to one customer.
    static constexpr unsigned kIpv6NetworkBits = 64;

    // `failures` per pair within the window; 0 turns the throttle off.
    explicit LoginThrottle(unsigned failures,
                           Now now = Clock::now,
                           std::size_t max_keys = kMaxKeys,
                           std::size_t max_failures = kMaxFailures);

    // nullopt when a login for the pair may go on; otherwise the whole
    // seconds, at least 1, until the window frees one failure for it.
    std::optional<std::chrono::seconds> RetryAfter(std::string_view address, std::string_view username);
    // RetryAfter counting the hashes running now for a pair or an address
    // that has failed before as failures already, and when the login may go
    // on, counts its own hash so until EndHash. Called right before a hash
    // starts: guesses sent together then pass the bound by fewer than one per
    // core.
    std::optional<std::chrono::seconds> BeginHash(std::string_view address, std::string_view username);
    // The hash BeginHash let start is done (Failed or Succeeded tells how).
    void EndHash(std::string_view address, std::string_view username);
    // A login refused for its credentials.
    void Failed(std::string_view address, std::string_view username);
    // A login that succeeded: its pair starts afresh, and so does its
    // username's count for the address's IPv6 network (the address and the
    // network keep their counts).
    void Succeeded(std::string_view address, std::string_view username);

    bool On() const { return failures_ > 0; }
    // Pairs and addresses remembered now.
    std::size_t Keys() const;

  private:
    // The latest failure times of one key, oldest first, at most `limit`.
    class Times {
      public:
        std::size_t size() const { return size_; }
        std::size_t capacity() const { return slots_.size(); }
        Clock::time_point at(std::size_t i) const { return slots_[(first_ + i) % slots_.size()]; }
        Clock::time_point back() const { return at(size_ - 1); }
        void PopFront();
        void Push(Clock::time_point t, std::size_t limit);

      private:
        std::vector<Clock::time_point> slots_;  // a ring from first_
        std::size_t first_ = 0;
        std::size_t size_ = 0;
    };
    struct Entry {
        std::string key;
        Times times;  // never empty
    };
    using Order = std::list<Entry>;  // least recently failed first

    // One count a login is held to: a key and its limit.
    struct Scope {
        std::string key;
        std::size_t limit = 0;
        bool per_username = false;  // a pair, which a success clears
    };
    // The pair and the address, and for an IPv6 address its network with the
    // username and on its own.
    std::vector<Scope> ScopesOf(std::string_view address, std::string_view username) const;
    static std::string PairKey(std::string_view address, std::string_view username);
    static std::string AddressKey(std::string_view address);
    // "2001:db8:1:2::/64" for an IPv6 address; "" for anything else.
    static std::string NetworkOf(std::string_view address);

    // The rest runs under the mutex.
    // How long until the entry holds fewer than `limit` live failures; zero when it already does.
    Clock::duration Wait(std::string_view key, std::size_t limit, Clock::time_point now) const;
    // Wait with the key's running hashes counted as failures.
    Clock::duration WaitCountingHashes(const std::string& key, std::size_t limit, Clock::time_point now) const;
    std::optional<std::chrono::seconds> RetryAfterLocked(const std::vector<Scope>& scopes,
                                                         Clock::time_point now,
                                                         bool counting_hashes) const;
    void Record(std::string key, std::size_t limit, Clock::time_point now);
    void Erase(Order::iterator entry);
    // Drops expired entries from the front, then the oldest while over a bound.
    void Trim(Clock::time_point now);

    const unsigned failures_;
    const Now now_;
    const std::size_t max_keys_;
    const std::size_t max_failures_;

    mutable std::mutex mutex_;
    Order order_;
    std::unordered_map<std::string_view, Order::iterator> index_;  // views of the keys in order_
    std::size_t slots_ = 0;                                        // failure times held, over all entries
    // Hashes running now by key (pair, address, network): at most one per core in all.
    std::unordered_map<std::string, std::size_t> hashing_;
};

}  // namespace tenvar::middleware
