#include "search/detail/curl_shared.hpp"

#include <array>
#include <mutex>

namespace tenvar::search::detail {

namespace {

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
                  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        // Without the share every request still works, only without reuse.
        if (!ok) share_.reset();
    }

    ~CurlShared() {
        share_.reset();
        if (global_ok_) curl_global_cleanup();
    }

    CurlShared(const CurlShared&) = delete;
    CurlShared& operator=(const CurlShared&) = delete;

    bool Ready() const { return global_ok_; }
    CURLSH* Share() const { return share_.get(); }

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
};

}  // namespace

CurlEasy NewSharedEasyHandle() {
    static CurlShared shared;
    CurlEasy easy(nullptr, &curl_easy_cleanup);
    if (!shared.Ready()) return easy;
    easy.reset(curl_easy_init());
    if (easy && shared.Share() != nullptr) curl_easy_setopt(easy.get(), CURLOPT_SHARE, shared.Share());
    return easy;
}

}  // namespace tenvar::search::detail
