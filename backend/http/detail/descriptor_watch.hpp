#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <memory>
#include <optional>

#include "support/coroutine.hpp"

namespace tenvar::http::detail {

struct WatchList;

// A descriptor kept registered with one I/O loop between waits, so that a
// wait costs the loop one re-arm instead of taking the descriptor up and
// dropping it again. The descriptor is never owned: it stays open when the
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
    boost::asio::posix::stream_descriptor* Descriptor() { return descriptor_ ? &*descriptor_ : nullptr; }

    // Lets go of the descriptor; called with the loop's list locked.
    void Drop();

  private:
    std::optional<boost::asio::posix::stream_descriptor> descriptor_;
    std::shared_ptr<WatchList> list_;
    const void* loop_;
    int fd_;
};

// The execution context (the loop) an executor runs on, as watches name it.
const void* LoopOf(const boost::asio::any_io_executor& executor);

}  // namespace tenvar::http::detail
