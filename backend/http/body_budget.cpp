/*
 * Keeps one relaxed atomic total of body bytes; a lease takes only its growth beyond what it
 * holds, and gives everything back together.
 */
#include "http/body_budget.hpp"

namespace tenvar::http {

bool BodyBudget::TryTake(std::uint64_t bytes) {
    std::uint64_t used = in_use_.load(std::memory_order_relaxed);
    do {
        // Subtracting from the limit avoids overflow in the sum: at limit 100 with 70 used, 40
        // fails because 70 > 60.
        if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!in_use_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

bool BodyBudget::Lease::Hold(BodyBudget& budget, std::uint64_t bytes) {
    if (budget_ != nullptr && budget_ != &budget) Release();
    if (bytes <= held_) return true;
    if (!budget.TryTake(bytes - held_)) return false;
    budget_ = &budget;
    held_ = bytes;
    return true;
}

void BodyBudget::Lease::Release() {
    if (budget_ != nullptr && held_ > 0) budget_->Give(held_);
    budget_ = nullptr;
    held_ = 0;
}

}  // namespace tenvar::http
