#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <memory>
#include <optional>

#include "support/coroutine.hpp"

namespace tenvar::http::detail {

struct WatchList;

// A connected stream socket kept registered with one I/O loop between
// waits, so that a wait costs the loop no more than a peek at the socket
// instead of taking the descriptor up and dropping it again. The descriptor is never owned: it stays open when the
// watch goes. A loop that is destroyed first drops its watches while its
// reactor still exists, and their owners then find them empty.
class DescriptorWatch final : public coro::Watch {
  public:
    DescriptorWatch(const boost::asio::any_io_executor& executor, int fd);
    ~DescriptorWatch() override;
    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

    const void* Loop() const override { return loop_; }
    int Fd() const { return fd_; }
    // Null when the descriptor could not be registered or the loop is gone.
    boost::asio::generic::stream_protocol::socket* Socket() { return socket_ ? &*socket_ : nullptr; }

    // Lets go of the descriptor; called with the loop's list locked.
    void Drop();

  private:
    std::optional<boost::asio::generic::stream_protocol::socket> socket_;
    std::shared_ptr<WatchList> list_;
    const void* loop_;
    int fd_;
};

// The execution context (the loop) an executor runs on, as watches name it.
const void* LoopOf(const boost::asio::any_io_executor& executor);

}  // namespace tenvar::http::detail
