#include "search/detail/curl_shared.hpp"

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tenvar::search::detail {

namespace {

// Idle handles kept for reuse, each with the connections it has open.
constexpr std::size_t kMaxIdleHandles = 8;

class CurlShared {
  public:
    CurlShared() : share_(nullptr, &curl_share_cleanup) {
        global_ok_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (!global_ok_) return;
        share_.reset(curl_share_init());
        if (!share_) return;
        CURLSH* sh = share_.get();
        bool ok = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Lock) == CURLSHE_OK &&
                  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Unlock) == CURLSHE_OK &&
                  curl_share_setopt(sh, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        // Without the share every request still works, only without reuse.
        if (!ok) share_.reset();
    }

    ~CurlShared() {
        // Handles first: a share can't be cleaned up while handles use it.
        for (CURL* easy : idle_) curl_easy_cleanup(easy);
        idle_.clear();
        share_.reset();
        if (global_ok_) curl_global_cleanup();
    }

    CurlShared(const CurlShared&) = delete;
    CurlShared& operator=(const CurlShared&) = delete;

    // An idle handle (its options at their defaults) or a new one; null on failure.
    CURL* Take() {
        if (!global_ok_) return nullptr;
        CURL* easy = nullptr;
        {
            std::lock_guard<std::mutex> lock(idle_mutex_);
            if (!idle_.empty()) {
                easy = idle_.back();
                idle_.pop_back();
            }
        }
        if (easy != nullptr) return easy;
        easy = curl_easy_init();
        if (easy != nullptr && share_) curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
        return easy;
    }

    void Give(CURL* easy) {
        // Options go back to their defaults, so no pointer into the finished
        // request's stack stays behind; open connections and the share stay.
        curl_easy_reset(easy);
        {
            std::lock_guard<std::mutex> lock(idle_mutex_);
            if (idle_.size() < kMaxIdleHandles) {
                idle_.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }

  private:
    static std::mutex& MutexFor(void* self, curl_lock_data data) {
        auto index = static_cast<std::size_t>(data);
        auto& mutexes = static_cast<CurlShared*>(self)->mutexes_;
        return mutexes[index < mutexes.size() ? index : 0];
    }
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) { MutexFor(self, data).lock(); }
    static void Unlock(CURL*, curl_lock_data data, void* self) { MutexFor(self, data).unlock(); }

    bool global_ok_ = false;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)> share_;
    std::mutex idle_mutex_;
    std::vector<CURL*> idle_;
};

CurlShared& Shared() {
    static CurlShared shared;
    return shared;
}

void GiveBack(CURL* easy) { Shared().Give(easy); }

}  // namespace

CurlEasy NewSharedEasyHandle() { return CurlEasy(Shared().Take(), &GiveBack); }

}  // namespace tenvar::search::detail
