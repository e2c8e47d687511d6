#include "http/detail/descriptor_watch.hpp"

#include <sys/socket.h>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <mutex>
#include <unordered_set>

namespace tenvar::http::detail {

namespace asio = boost::asio;

// The watches registered with one loop.
struct WatchList {
    std::mutex mutex;
    std::unordered_set<DescriptorWatch*> live;
    bool closed = false;  // the loop is being destroyed
};

namespace {

// Lives as long as its loop; asked to shut down when the loop is destroyed,
// before the loop's reactor goes.
class WatchService final : public asio::execution_context::service {
  public:
    static asio::execution_context::id id;

    explicit WatchService(asio::execution_context& owner)
        : asio::execution_context::service(owner), list(std::make_shared<WatchList>()) {}

    std::shared_ptr<WatchList> list;

  private:
    void shutdown() override {
        std::lock_guard lock(list->mutex);
        list->closed = true;
        for (DescriptorWatch* watch : list->live) watch->Drop();
        list->live.clear();
    }
};

asio::execution_context::id WatchService::id;

asio::execution_context& ContextOf(const asio::any_io_executor& executor) {
    return asio::query(executor, asio::execution::context);
}

}  // namespace

const void* LoopOf(const asio::any_io_executor& executor) { return &ContextOf(executor); }

DescriptorWatch::DescriptorWatch(const asio::any_io_executor& executor, int fd)
    : socket_(std::in_place, executor), loop_(LoopOf(executor)), fd_(fd) {
    // The service is taken up after the socket's own, so that a loop
    // being destroyed shuts it down first.
    list_ = asio::use_service<WatchService>(ContextOf(executor)).list;
    boost::system::error_code ec;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ec = boost::system::error_code(errno, boost::system::system_category());
    } else {
        socket_->assign(asio::generic::stream_protocol(address.ss_family, SOCK_STREAM), fd, ec);
    }
    std::lock_guard lock(list_->mutex);
    if (ec || list_->closed) {
        Drop();
        return;
    }
    list_->live.insert(this);
}

DescriptorWatch::~DescriptorWatch() {
    std::lock_guard lock(list_->mutex);
    if (list_->live.erase(this) != 0) Drop();
}

void DescriptorWatch::Drop() {
    if (!socket_) return;
    boost::system::error_code ignored;
    if (socket_->is_open()) socket_->release(ignored);  // cancels a wait still pending; the descriptor stays open
    socket_.reset();
}

}  // namespace tenvar::http::detail
