/*
 * Answers readiness checks from one checker thread. Check queues a callback and wakes the thread,
 * which probes the database unless a recent result can be reused, then calls the whole batch with
 * one reason. The mutex guards the queue, the last result and `ending`; `stopping` is atomic so
 * that it can be set and read without the lock.
 */
#include "ops/readiness.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "storage/probe.hpp"

namespace tenvar::ops {

namespace {

using Clock = std::chrono::steady_clock;

// The database must answer within this, or it counts as unreachable.
constexpr auto kAnswerWithin = std::chrono::seconds(1);
// An answer is reused for this long.
constexpr auto kReuseFor = std::chrono::seconds(1);

constexpr std::string_view kStopping = "stopping";
constexpr std::string_view kDatabaseUnreachable = "database unreachable";

}  // namespace

struct Readiness::Impl {
    explicit Impl(const storage::Config& config) : probe(config), checker([this] { Run(); }) {}

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            // Set under the lock, so the checker cannot miss it between testing its condition and
            // going to sleep.
            ending = true;
        }
        wake.notify_one();
        checker.join();
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return ending || !waiting.empty(); });
            // Callbacks still queued at this point are dropped without being called.
            if (ending) return;
            std::deque<std::function<void(std::string_view)>> batch;
            batch.swap(waiting);
            bool reusable = last_check && Clock::now() - *last_check < kReuseFor;
            if (!reusable) {
                // The probe may take up to a second; without the lock held, Check can go on
                // queueing meanwhile.
                lock.unlock();
                Clock::time_point started = Clock::now();
                bool answers = probe.Answers(started + kAnswerWithin);
                lock.lock();
                database_answers = answers;
                // Age counts from the start of the probe: one that took 0.4 s is reused for
                // another 0.6 s.
                last_check = started;
            }
            // `stopping` is read after the probe, so a stop that came during it wins.
            std::string_view reason = stopping ? kStopping : database_answers ? "" : kDatabaseUnreachable;
            lock.unlock();
            // Called without the lock, so a callback may itself call Check without deadlock.
            for (auto& answer : batch) answer(reason);
            lock.lock();
        }
    }

    storage::Probe probe;  // used on the checker thread only
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(std::string_view)>> waiting;
    std::optional<Clock::time_point> last_check;
    bool database_answers = false;
    bool ending = false;
    std::thread checker;  // last: starts once everything above exists
};

Readiness::Readiness(const storage::Config& config) : impl_(std::make_unique<Impl>(config)) {}

Readiness::~Readiness() = default;

void Readiness::SetStopping() { impl_->stopping = true; }

void Readiness::Check(std::function<void(std::string_view reason)> answer) {
    if (impl_->stopping) return answer(kStopping);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->waiting.push_back(std::move(answer));
    }
    impl_->wake.notify_one();
}

}  // namespace tenvar::ops
