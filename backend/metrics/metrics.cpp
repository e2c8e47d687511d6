#include "metrics/metrics.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "metrics/detail/snapshot.hpp"

namespace tenvar::metrics {

namespace {

using detail::HistogramValues;
using detail::kHistogramCells;

// A counter with one writer, its thread: a plain load and store, no locked
// instruction; the atomic type only makes a scrape's read well defined.
struct Cell {
    std::atomic<int64_t> value{0};
    void Add(int64_t delta) { value.store(value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed); }
    int64_t Get() const { return value.load(std::memory_order_relaxed); }
};

struct Histogram {
    std::array<Cell, kHistogramCells> cells;

    void Observe(Clock::duration took) {
        double seconds = std::chrono::duration<double>(took).count();
        std::size_t bucket = 0;
        while (bucket < detail::kBucketBounds.size() && seconds > detail::kBucketBounds[bucket]) ++bucket;
        cells[bucket].Add(1);
        cells[kHistogramCells - 1].Add(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    }
    void AddTo(HistogramValues& sum) const {
        for (std::size_t i = 0; i < kHistogramCells; ++i) sum[i] += cells[i].Get();
    }
};

// Open addressing from a key to a block of cells, written by the shard's
// thread only. A slot's block is made before its key is published, so a
// scrape that sees the key sees the block.
template <class Block, std::size_t kSlots>
class Table {
  public:
    // nullptr when the table is full.
    Block* Find(uint64_t key) {
        const uint64_t stored = key + 1;  // 0 marks a free slot
        for (std::size_t probe = 0, i = Hash(key); probe < kSlots; ++probe, i = (i + 1) % kSlots) {
            uint64_t seen = keys_[i].load(std::memory_order_relaxed);
            if (seen == stored) return blocks_[i].load(std::memory_order_relaxed);
            if (seen == 0) {
                owned_.push_back(std::make_unique<Block>());
                blocks_[i].store(owned_.back().get(), std::memory_order_relaxed);
                keys_[i].store(stored, std::memory_order_release);
                return owned_.back().get();
            }
        }
        return nullptr;
    }

    template <class Visit>
    void ForEach(Visit visit) const {
        for (std::size_t i = 0; i < kSlots; ++i) {
            uint64_t stored = keys_[i].load(std::memory_order_acquire);
            if (stored != 0) visit(stored - 1, *blocks_[i].load(std::memory_order_relaxed));
        }
    }

  private:
    static std::size_t Hash(uint64_t key) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) % kSlots;
    }

    std::array<std::atomic<uint64_t>, kSlots> keys_{};
    std::array<std::atomic<Block*>, kSlots> blocks_{};
    std::vector<std::unique_ptr<Block>> owned_;  // touched by the writer only
};

// Distinct (route, method, status) triples one thread may see; the API has
// fewer than a hundred in practice.
constexpr std::size_t kRequestSlots = 1024;
// Distinct route patterns one thread may time.
constexpr std::size_t kRouteSlots = 256;

struct Shard {
    std::array<Cell, detail::kScalarCount> scalars;
    std::array<Histogram, detail::kFixedHistogramCount> histograms;
    Table<Cell, kRequestSlots> requests;
    Table<Histogram, kRouteSlots> route_times;

    void AddTo(detail::Snapshot& sum) const {
        for (std::size_t i = 0; i < scalars.size(); ++i) sum.scalars[i] += scalars[i].Get();
        for (std::size_t i = 0; i < histograms.size(); ++i) histograms[i].AddTo(sum.histograms[i]);
        requests.ForEach([&](uint64_t key, const Cell& cell) { sum.requests[key] += cell.Get(); });
        route_times.ForEach(
            [&](uint64_t route, const Histogram& h) { h.AddTo(sum.route_times[static_cast<uint32_t>(route)]); });
    }
};

// The shards of the living threads, what ended threads counted, and what
// did not fit a full table (counted under the lock: never in practice).
class Registry {
  public:
    Registry() { routes_.emplace_back("none"); }

    void Add(Shard* shard) {
        std::lock_guard lock(mutex_);
        live_.push_back(shard);
    }

    void Retire(Shard* shard) {
        std::lock_guard lock(mutex_);
        shard->AddTo(retired_);
        live_.erase(std::find(live_.begin(), live_.end(), shard));
    }

    void Overflow(uint64_t request_key, uint32_t route, Clock::duration took, bool count, bool time) {
        std::lock_guard lock(mutex_);
        if (count) ++retired_.requests[request_key];
        if (Histogram* times = time ? late_.route_times.Find(route) : nullptr) times->Observe(took);
    }

    // Counts of a thread whose shard is gone (its last destructors run):
    // counted here, under the lock.
    template <class Count>
    void Late(Count count) {
        std::lock_guard lock(mutex_);
        count(late_);
    }

    RouteId Intern(std::string_view pattern) {
        std::lock_guard lock(mutex_);
        auto it = route_ids_.find(std::string(pattern));
        if (it != route_ids_.end()) return it->second;
        RouteId id = static_cast<RouteId>(routes_.size());
        routes_.emplace_back(pattern);
        route_ids_.emplace(std::string(pattern), id);
        return id;
    }

    detail::Snapshot Sum() {
        std::lock_guard lock(mutex_);
        detail::Snapshot sum = retired_;
        for (const Shard* shard : live_) shard->AddTo(sum);
        late_.AddTo(sum);
        sum.routes = routes_;
        return sum;
    }

  private:
    std::mutex mutex_;
    std::vector<Shard*> live_;
    detail::Snapshot retired_;
    Shard late_;
    std::vector<std::string> routes_;  // by id; id 0 is "none"
    std::unordered_map<std::string, RouteId> route_ids_;
};

// Never destroyed: the last counts come from static destructors (the
// database pool's), after any function-local static would be gone.
Registry& TheRegistry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = ::new (storage) Registry();
    return *registry;
}

// The calling thread's shard, made on its first count and folded into the
// totals when the thread ends; afterwards (its last destructors) nullptr.
thread_local Shard* t_shard = nullptr;
thread_local bool t_shard_ended = false;

class LocalShard {
  public:
    LocalShard() : shard_(std::make_unique<Shard>()) { TheRegistry().Add(shard_.get()); }
    ~LocalShard() {
        TheRegistry().Retire(shard_.get());
        t_shard = nullptr;
        t_shard_ended = true;
    }
    Shard* Get() { return shard_.get(); }

  private:
    std::unique_ptr<Shard> shard_;
};

Shard* Local() {
    if (t_shard == nullptr && !t_shard_ended) {
        thread_local LocalShard shard;
        t_shard = shard.Get();
    }
    return t_shard;
}

// Runs `count` on the thread's shard, or on the registry's when it is gone.
template <class Count>
void OnShard(Count count) {
    if (Shard* shard = Local()) return count(*shard);
    TheRegistry().Late(count);
}

void AddScalar(std::size_t index, int64_t delta) {
    OnShard([&](Shard& s) { s.scalars[index].Add(delta); });
}
void Observe(detail::FixedHistogram which, Clock::duration took) {
    OnShard([&](Shard& s) { s.histograms[which].Observe(took); });
}

}  // namespace

RouteId InternRoute(std::string_view pattern) { return TheRegistry().Intern(pattern); }

void ConnectionAccepted() { AddScalar(detail::kAccepted, 1); }
void ConnectionOpened() { AddScalar(detail::kOpen, 1); }
void ConnectionClosed() { AddScalar(detail::kOpen, -1); }
void RequestStarted() { AddScalar(detail::kInFlight, 1); }
void RequestFinished() { AddScalar(detail::kInFlight, -1); }

void CountRequest(std::size_t method, RouteId route, int status, Clock::duration took) {
    uint64_t key = detail::RequestKey(method, route, status);
    bool counted = false;
    bool timed = false;
    OnShard([&](Shard& shard) {
        if (Cell* count = shard.requests.Find(key)) {
            count->Add(1);
            counted = true;
        }
        if (Histogram* times = shard.route_times.Find(route)) {
            times->Observe(took);
            timed = true;
        }
    });
    if (!counted || !timed) TheRegistry().Overflow(key, route, took, !counted, !timed);
}

void CountRefused(int status) {
    if (status >= 400 && status < 600) AddScalar(detail::kRefused + static_cast<std::size_t>(status - 400), 1);
}

void CountSendTimeout() { AddScalar(detail::kSendTimeouts, 1); }
void CountSpoolOverflow() { AddScalar(detail::kSpoolOverflows, 1); }

void PoolTaken(bool from_idle) {
    AddScalar(detail::kPoolInUse, 1);
    if (from_idle) AddScalar(detail::kPoolIdle, -1);
}
void PoolReturned(bool kept_idle) {
    AddScalar(detail::kPoolInUse, -1);
    if (kept_idle) AddScalar(detail::kPoolIdle, 1);
}
void PoolIdleTaken() { AddScalar(detail::kPoolIdle, -1); }
void PoolClosed(std::size_t idle) { AddScalar(detail::kPoolIdle, -static_cast<int64_t>(idle)); }
void ObservePoolWait(Clock::duration waited) { Observe(detail::kPoolWait, waited); }

void CountStatement(StatementOutcome outcome, Clock::duration took) {
    AddScalar(detail::kStatements + static_cast<std::size_t>(outcome), 1);
    Observe(detail::kStatementTime, took);
}
void CountUnsentStatement() { AddScalar(detail::kStatements + static_cast<std::size_t>(StatementOutcome::kError), 1); }
void CountConnectionFailure() { AddScalar(detail::kConnectionFailures, 1); }

void HashWaiting(int delta) { AddScalar(detail::kHashesWaiting, delta); }
void ObserveHash(Clock::duration took) { Observe(detail::kHashTime, took); }

void CountTokenRefusal(TokenRefusal reason) { AddScalar(detail::kTokenRefusals + static_cast<std::size_t>(reason), 1); }

void CountLoginThrottled() { AddScalar(detail::kLoginThrottled, 1); }

void CountSearch(SearchOutcome outcome, Clock::duration took) {
    AddScalar(detail::kSearches + static_cast<std::size_t>(outcome), 1);
    Observe(detail::kSearchTime, took);
}

namespace detail {
Snapshot TakeSnapshot() { return TheRegistry().Sum(); }
}  // namespace detail

}  // namespace tenvar::metrics
