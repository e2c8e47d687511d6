#include "storage/detail/cancel.hpp"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace tenvar::storage::detail {

namespace {

// Each cancel holds a thread for as long as the server does not answer it;
// past this many, a connection given up on is only closed, and the server
// ends its statement when it next finds the client gone.
constexpr int kMaxCancelsInFlight = 4;

// Room for libpq's error text, which nobody reads: the cancel is best effort.
constexpr int kCancelErrorBytes = 256;

struct CancelDeleter {
    void operator()(PGcancel* cancel) const { PQfreeCancel(cancel); }
};
using CancelPtr = std::unique_ptr<PGcancel, CancelDeleter>;

std::atomic<int> in_flight{0};

}  // namespace

void CancelInBackground(PGconn* conn) {
    if (in_flight.fetch_add(1) >= kMaxCancelsInFlight) {
        in_flight.fetch_sub(1);
        return;
    }
    CancelPtr cancel(PQgetCancel(conn));
    if (!cancel) {
        in_flight.fetch_sub(1);
        return;
    }
    try {
        std::thread([cancel = std::move(cancel)]() mutable {
            char error[kCancelErrorBytes];
            PQcancel(cancel.get(), error, sizeof error);
            cancel.reset();
            in_flight.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        in_flight.fetch_sub(1);  // no thread to be had: the connection is closed all the same
    }
}

}  // namespace tenvar::storage::detail
