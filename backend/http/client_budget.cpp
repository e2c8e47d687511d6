/*
 * Charges bytes to clients under one overall limit and a fixed share for each client. A lease
 * passes only the change in its holding to Take or Give, which update the client's entry and the
 * total together under the mutex. ByteBudget keeps a total alone, by compare-and-swap.
 */
#include "http/client_budget.hpp"

#include <algorithm>

namespace tenvar::http {

namespace {

// The part of an address that names one client: an IPv6 /64.
constexpr std::size_t kIpv6ClientBytes = 8;

IpAddress ClientKey(const IpAddress& address) {
    IpAddress key = address;
    // Clearing what follows the eighth byte gives all addresses of one /64 the same key.
    if (key.v6) std::fill(key.bytes.begin() + kIpv6ClientBytes, key.bytes.end(), 0);
    return key;
}

}  // namespace

std::size_t ClientBudget::KeyHash::operator()(const IpAddress& key) const {
    // FNV-1a: clients are few and their keys short.
    std::uint64_t hash = 1469598103934665603ull ^ (key.v6 ? 1u : 0u);
    for (std::uint8_t byte : key.bytes) hash = (hash ^ byte) * 1099511628211ull;
    return static_cast<std::size_t>(hash);
}

// A limit of 1 MiB gives a share of 128 KiB and 256 tracked clients; at 64 KiB the quotient is 16,
// so the minimum of 64 applies.
ClientBudget::ClientBudget(std::uint64_t limit)
    : limit_(limit),
      share_(std::max<std::uint64_t>(1, limit / kShareDivisor)),
      max_clients_(static_cast<std::size_t>(std::max<std::uint64_t>(kMinClients, limit / kClientGrain))) {}

std::uint64_t ClientBudget::InUseBy(const IpAddress& client) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(ClientKey(client));
    return it == held_.end() ? 0 : it->second;
}

std::size_t ClientBudget::Clients() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

bool ClientBudget::Take(const IpAddress& client, std::uint64_t bytes) {
    if (bytes == 0) return true;
    const IpAddress key = ClientKey(client);
    std::lock_guard lock(mutex_);
    const std::uint64_t used = in_use_.load(std::memory_order_relaxed);
    if (bytes > limit_ || used > limit_ - bytes) return false;
    auto it = held_.find(key);
    const std::uint64_t own = it == held_.end() ? 0 : it->second;
    // Tested before anything is written, so a refusal leaves both the entry and the total as they
    // were.
    if (bytes > share_ || own > share_ - bytes) return false;
    if (it == held_.end()) {
        // Only a new client can be refused here; one already tracked may still grow.
        if (held_.size() >= max_clients_) return false;
        held_.emplace(key, bytes);
    } else {
        it->second += bytes;
    }
    in_use_.store(used + bytes, std::memory_order_relaxed);
    return true;
}

void ClientBudget::Give(const IpAddress& client, std::uint64_t bytes) {
    if (bytes == 0) return;
    const IpAddress key = ClientKey(client);
    std::lock_guard lock(mutex_);
    auto it = held_.find(key);
    if (it == held_.end()) return;  // never taken: nothing to give
    // Capped at the client's entry, so neither it nor the total can wrap below zero.
    const std::uint64_t given = std::min(bytes, it->second);
    it->second -= given;
    // Erasing the empty entry frees a place under max_clients_.
    if (it->second == 0) held_.erase(it);
    in_use_.store(in_use_.load(std::memory_order_relaxed) - given, std::memory_order_relaxed);
}

void ClientBudget::Lease::Bind(ClientBudget& budget, const IpAddress& client) {
    // Must come first, while budget_ and client_ still name who was charged.
    Release();
    budget_ = &budget;
    client_ = client;
}

bool ClientBudget::Lease::Hold(std::uint64_t bytes) {
    if (bytes <= held_) return true;
    if (budget_ == nullptr || !budget_->Take(client_, bytes - held_)) return false;
    held_ = bytes;
    return true;
}

void ClientBudget::Lease::Keep(std::uint64_t bytes) {
    if (bytes >= held_) return;
    if (budget_ != nullptr) budget_->Give(client_, held_ - bytes);
    held_ = bytes;
}

bool ByteBudget::Take(std::uint64_t bytes) {
    std::uint64_t used = in_use_.load(std::memory_order_relaxed);
    // A failed exchange reloads `used`, so the limit is tested again against the current total.
    do {
        if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!in_use_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

}  // namespace tenvar::http
