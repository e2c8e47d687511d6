/*
 * Limits login attempts by counting recent failures per address and username and per address
 * alone, and for IPv6 also per network. Calls about a login turn its address and username into
 * scopes, then work under mutex_ on three shared structures: order_ keeps the failed keys, least
 * recently failed first, index_ finds them by key, and hashing_ counts the hashes now running. A
 * login takes its place with BeginHash, gives it back with EndHash and reports Failed or
 * Succeeded. Failures older than kWindow stop counting, and Trim bounds what is kept.
 */
#include "middleware/login_throttle.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "middleware/client_address.hpp"

namespace tenvar::middleware {

LoginThrottle::LoginThrottle(unsigned failures, Now now, std::size_t max_keys, std::size_t max_failures)
    : failures_(failures), now_(std::move(now)), max_keys_(max_keys), max_failures_(max_failures) {}

// Needs a non-empty ring: before the first Push there are no slots and the modulo would divide by
// zero.
void LoginThrottle::Times::PopFront() {
    first_ = (first_ + 1) % slots_.size();
    --size_;
}

// Fills a free slot, replaces the oldest time or grows the ring. With a limit of 5 the ring
// typically goes through 2, 4 and 5 slots, and a sixth time overwrites the first.
void LoginThrottle::Times::Push(Clock::time_point t, std::size_t limit) {
    if (size_ < slots_.size()) {
        slots_[(first_ + size_) % slots_.size()] = t;
        ++size_;
        return;
    }
    if (slots_.size() >= limit) {  // full: the newest replaces the oldest
        slots_[first_] = t;
        first_ = (first_ + 1) % slots_.size();
        return;
    }
    // Grows by doubling up to the limit, most keys never holding more than a few.
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(first_), slots_.end());
    // The ring is full here, so the rotation leaves the times oldest first from index 0; copied
    // while wrapped, they would be read in the wrong order under the larger modulus.
    first_ = 0;
    std::vector<Clock::time_point> grown;
    grown.reserve(std::min(limit, std::max<std::size_t>(2, 2 * slots_.size())));
    grown.assign(slots_.begin(), slots_.end());
    grown.resize(grown.capacity());
    slots_ = std::move(grown);
    slots_[size_++] = t;
}

std::string LoginThrottle::PairKey(std::string_view address, std::string_view username) {
    std::string key = "p" + std::to_string(address.size()) + ":";
    key += address;
    key += username.substr(0, kMaxUsernameBytes);
    if (username.size() > kMaxUsernameBytes) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string_view>{}(username));
        key += hash;
    }
    return key;
}

std::string LoginThrottle::AddressKey(std::string_view address) { return "a" + std::string(address); }

// Empty for IPv4 and for text that is no address; ScopesOf then adds no network scopes.
std::string LoginThrottle::NetworkOf(std::string_view address) {
    std::optional<IpAddress> ip = IpAddress::Parse(address);
    if (!ip || !ip->v6) return "";
    constexpr std::size_t kNetworkBytes = kIpv6NetworkBits / 8;
    std::fill(ip->bytes.begin() + kNetworkBytes, ip->bytes.end(), uint8_t{0});
    return ip->ToString() + "/" + std::to_string(kIpv6NetworkBits);
}

std::vector<LoginThrottle::Scope> LoginThrottle::ScopesOf(std::string_view address, std::string_view username) const {
    const std::size_t pair_limit = failures_;
    // Widened first, so that the product is computed in std::size_t rather than unsigned.
    const std::size_t address_limit = std::size_t{failures_} * kAddressFactor;
    std::vector<Scope> scopes;
    scopes.reserve(4);
    scopes.push_back(Scope{PairKey(address, username), pair_limit, true});
    scopes.push_back(Scope{AddressKey(address), address_limit, false});
    // The "/" keeps a network's keys apart from any address's.
    if (const std::string network = NetworkOf(address); !network.empty()) {
        scopes.push_back(Scope{PairKey(network, username), pair_limit, true});
        scopes.push_back(Scope{AddressKey(network), address_limit, false});
    }
    return scopes;
}

std::optional<std::chrono::seconds> LoginThrottle::RetryAfter(std::string_view address, std::string_view username) {
    if (!On()) return std::nullopt;
    const std::vector<Scope> scopes = ScopesOf(address, username);
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    return RetryAfterLocked(scopes, now, false);
}

// Checks and reserves under one lock, so that logins arriving together see each other's hashes.
// With the throttle on, an empty result means the hash is counted in every scope and needs an
// EndHash with the same address and username; a returned wait means nothing was counted.
std::optional<std::chrono::seconds> LoginThrottle::BeginHash(std::string_view address, std::string_view username) {
    if (!On()) return std::nullopt;
    std::vector<Scope> scopes = ScopesOf(address, username);
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    std::optional<std::chrono::seconds> wait = RetryAfterLocked(scopes, now, true);
    if (!wait) {
        for (Scope& scope : scopes) ++hashing_[std::move(scope.key)];
    }
    return wait;
}

void LoginThrottle::EndHash(std::string_view address, std::string_view username) {
    if (!On()) return;
    const std::vector<Scope> scopes = ScopesOf(address, username);
    std::lock_guard lock(mutex_);
    // A count that reaches zero is erased, so hashing_ keeps only keys with a hash running.
    for (const Scope& scope : scopes) {
        if (auto found = hashing_.find(scope.key); found != hashing_.end() && --found->second == 0) {
            hashing_.erase(found);
        }
    }
}

// The caller holds mutex_. The longest wait among the scopes decides, rounded up to whole seconds:
// 200 ms becomes 1 s.
std::optional<std::chrono::seconds> LoginThrottle::RetryAfterLocked(const std::vector<Scope>& scopes,
                                                                    Clock::time_point now,
                                                                    bool counting_hashes) const {
    Clock::duration wait = Clock::duration::zero();
    for (const Scope& scope : scopes) {
        wait = std::max(wait, counting_hashes ? WaitCountingHashes(scope.key, scope.limit, now)
                                              : Wait(scope.key, scope.limit, now));
    }
    if (wait <= Clock::duration::zero()) return std::nullopt;
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
}

void LoginThrottle::Failed(std::string_view address, std::string_view username) {
    if (!On()) return;
    std::vector<Scope> scopes = ScopesOf(address, username);
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    for (Scope& scope : scopes) Record(std::move(scope.key), scope.limit, now);
    Trim(now);
}

void LoginThrottle::Succeeded(std::string_view address, std::string_view username) {
    if (!On()) return;
    const std::vector<Scope> scopes = ScopesOf(address, username);
    std::lock_guard lock(mutex_);
    for (const Scope& scope : scopes) {
        // The address-wide failures stay, so a login that succeeds for one username does not clear
        // those made against others.
        if (!scope.per_username) continue;
        if (const auto found = index_.find(scope.key); found != index_.end()) Erase(found->second);
    }
}

std::size_t LoginThrottle::Keys() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

LoginThrottle::Clock::duration LoginThrottle::Wait(std::string_view key,
                                                   std::size_t limit,
                                                   Clock::time_point now) const {
    const auto found = index_.find(key);
    if (found == index_.end()) return Clock::duration::zero();
    const Times& times = found->second->times;
    // With a limit of 3 and five failures at seconds 0, 10, 20, 30 and 40, index 2 is read: once
    // the one at 20 expires, only two still count.
    if (times.size() < limit) return Clock::duration::zero();
    // Oldest first: the count falls below the limit when the oldest of the
    // latest `limit` expires (zero or less when it already has).
    return std::max(Clock::duration::zero(), times.at(times.size() - limit) + kWindow - now);
}

LoginThrottle::Clock::duration LoginThrottle::WaitCountingHashes(const std::string& key,
                                                                 std::size_t limit,
                                                                 Clock::time_point now) const {
    const auto running = hashing_.find(key);
    // Only a key that has failed already counts its running hashes, so that
    // logins of a caller who has not failed are never refused, however many
    // run at once.
    const std::size_t hashes = running == hashing_.end() || !index_.contains(key) ? 0 : running->second;
    // The running hashes end within about a second, and may all fail.
    if (hashes >= limit) return std::chrono::seconds(1);
    // Running hashes count as failures by lowering the limit: with a limit of 5 and 2 running, 3
    // recent failures already refuse. The return above keeps the difference at 1 or more, so it
    // cannot wrap and Wait never reads past the newest time.
    return Wait(key, limit - hashes, now);
}

void LoginThrottle::Record(std::string key, std::size_t limit, Clock::time_point now) {
    Order::iterator entry;
    if (const auto found = index_.find(key); found != index_.end()) {
        entry = found->second;
        // Splicing relinks the node without invalidating iterators, so the one held in index_
        // stays good.
        order_.splice(order_.end(), order_, entry);  // now the most recently failed
    } else {
        entry = order_.insert(order_.end(), Entry{std::move(key), {}});
        index_.emplace(entry->key, entry);
    }
    Times& times = entry->times;
    while (times.size() > 0 && times.at(0) + kWindow <= now) times.PopFront();
    // The throttle's own slots_ totals the ring capacities of all entries, so only the growth is
    // added; Erase subtracts the whole capacity.
    const std::size_t before = times.capacity();
    times.Push(now, limit);
    slots_ += times.capacity() - before;
}

// The list node goes last, since its key and capacity are read first.
void LoginThrottle::Erase(Order::iterator entry) {
    slots_ -= entry->times.capacity();
    index_.erase(entry->key);
    order_.erase(entry);
}

// Expired entries go first; if the keys or slots still exceed their bounds, the least recently
// failed entries are dropped even though their failures still count.
void LoginThrottle::Trim(Clock::time_point now) {
    // The front failed least recently: once its latest failure expired, all of its have.
    while (!order_.empty() && order_.front().times.back() + kWindow <= now) Erase(order_.begin());
    while (!order_.empty() && (order_.size() > max_keys_ || slots_ > max_failures_)) Erase(order_.begin());
}

}  // namespace tenvar::middleware
