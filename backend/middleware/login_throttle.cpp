#include "middleware/login_throttle.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tenvar::middleware {

LoginThrottle::LoginThrottle(unsigned failures, Now now, std::size_t max_keys, std::size_t max_failures)
    : failures_(failures), now_(std::move(now)), max_keys_(max_keys), max_failures_(max_failures) {}

void LoginThrottle::Times::PopFront() {
    first_ = (first_ + 1) % slots_.size();
    --size_;
}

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
    first_ = 0;
    std::vector<Clock::time_point> grown;
    grown.reserve(std::min(limit, std::max<std::size_t>(2, 2 * slots_.size())));
    grown.assign(slots_.begin(), slots_.end());
    grown.resize(grown.capacity());
    slots_ = std::move(grown);
    slots_[size_++] = t;
}

std::string LoginThrottle::PairKey(std::string_view address, std::string_view username) const {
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

std::optional<std::chrono::seconds> LoginThrottle::RetryAfter(std::string_view address, std::string_view username) {
    if (!On()) return std::nullopt;
    const std::string pair = PairKey(address, username);
    const std::string whole = AddressKey(address);
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    return RetryAfterLocked(pair, whole, now, false);
}

std::optional<std::chrono::seconds> LoginThrottle::BeginHash(std::string_view address, std::string_view username) {
    if (!On()) return std::nullopt;
    std::string pair = PairKey(address, username);
    std::string whole = AddressKey(address);
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    std::optional<std::chrono::seconds> wait = RetryAfterLocked(pair, whole, now, true);
    if (!wait) {
        ++hashing_[std::move(pair)];
        ++hashing_[std::move(whole)];
    }
    return wait;
}

void LoginThrottle::EndHash(std::string_view address, std::string_view username) {
    if (!On()) return;
    const std::string keys[] = {PairKey(address, username), AddressKey(address)};
    std::lock_guard lock(mutex_);
    for (const std::string& key : keys) {
        if (auto found = hashing_.find(key); found != hashing_.end() && --found->second == 0) hashing_.erase(found);
    }
}

std::optional<std::chrono::seconds> LoginThrottle::RetryAfterLocked(const std::string& pair,
                                                                    const std::string& whole,
                                                                    Clock::time_point now,
                                                                    bool counting_hashes) const {
    const std::size_t pair_limit = failures_;
    const std::size_t address_limit = std::size_t{failures_} * kAddressFactor;
    const Clock::duration wait =
        counting_hashes
            ? std::max(WaitCountingHashes(pair, pair_limit, now), WaitCountingHashes(whole, address_limit, now))
            : std::max(Wait(pair, pair_limit, now), Wait(whole, address_limit, now));
    if (wait <= Clock::duration::zero()) return std::nullopt;
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
}

void LoginThrottle::Failed(std::string_view address, std::string_view username) {
    if (!On()) return;
    std::string pair = PairKey(address, username);
    std::string whole = AddressKey(address);
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    Record(std::move(pair), failures_, now);
    Record(std::move(whole), std::size_t{failures_} * kAddressFactor, now);
    Trim(now);
}

void LoginThrottle::Succeeded(std::string_view address, std::string_view username) {
    if (!On()) return;
    const std::string pair = PairKey(address, username);
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(pair); found != index_.end()) Erase(found->second);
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
    return Wait(key, limit - hashes, now);
}

void LoginThrottle::Record(std::string key, std::size_t limit, Clock::time_point now) {
    Order::iterator entry;
    if (const auto found = index_.find(key); found != index_.end()) {
        entry = found->second;
        order_.splice(order_.end(), order_, entry);  // now the most recently failed
    } else {
        entry = order_.insert(order_.end(), Entry{std::move(key), {}});
        index_.emplace(entry->key, entry);
    }
    Times& times = entry->times;
    while (times.size() > 0 && times.at(0) + kWindow <= now) times.PopFront();
    const std::size_t before = times.capacity();
    times.Push(now, limit);
    slots_ += times.capacity() - before;
}

void LoginThrottle::Erase(Order::iterator entry) {
    slots_ -= entry->times.capacity();
    index_.erase(entry->key);
    order_.erase(entry);
}

void LoginThrottle::Trim(Clock::time_point now) {
    // The front failed least recently: once its latest failure expired, all of its have.
    while (!order_.empty() && order_.front().times.back() + kWindow <= now) Erase(order_.begin());
    while (!order_.empty() && (order_.size() > max_keys_ || slots_ > max_failures_)) Erase(order_.begin());
}

}  // namespace tenvar::middleware
