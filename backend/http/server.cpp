// The main port's lifecycle: its I/O threads and pools, listening, and the
// graceful stop. The connections themselves are detail/session.*.
#include "http/server.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <utility>  // Boost 1.74's Asio misses it under C++20
#include <vector>

#include "http/detail/banner.hpp"
#include "http/detail/coroutine.hpp"
#include "http/detail/listener.hpp"
#include "http/detail/server_state.hpp"
#include "http/detail/session.hpp"
#include "support/log.hpp"

namespace tenvar::http {

namespace asio = boost::asio;

namespace {

// How long Stop() waits for answers still being written to slow clients.
constexpr auto kStopGrace = std::chrono::seconds(5);
// How long cut connections get to unwind on their threads once Shutdown's
// deadline has passed: only socket calls that fail at once remain by then.
constexpr auto kCutGrace = std::chrono::seconds(1);
// Password hashes run one per core; more threads would only queue on them.
constexpr std::size_t kMaxCpuThreads = 64;

std::vector<std::unique_ptr<asio::io_context>> MakeIoContexts(const ServerOptions& options) {
    std::size_t n = options.io_threads != 0 ? options.io_threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
}

// Runs an I/O thread's loop with its console batch: what the requests of one
// turn print goes out in one write at the end of the turn, before their answers.
void RunLoop(asio::io_context& io) {
    StdoutBatch batch([&io] { asio::post(io, [] { EndStdoutTurn(); }); });
    io.run();
}

}  // namespace

struct Server::Impl {
    Impl(const web::App& app, ServerOptions o)
        : options(std::move(o)),
          state(app, options.limits, pools),
          ios(MakeIoContexts(options)),
          pools(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxCpuThreads),
                options.workers ? options.workers : 1) {}

    void PrintBanner();

    ServerOptions options;
    // Outlives the I/O contexts: sessions update it when destroyed.
    detail::ServerState state;
    // One single-threaded I/O context per thread, each connection on one of
    // them: its handlers never race, so no strand and no shared queue lock.
    std::vector<std::unique_ptr<asio::io_context>> ios;
    detail::OffloadPools pools;
    detail::Listener listener{*ios.front()};
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> io_threads;
    bool running = false;
    bool stopped = false;        // Stop has torn the threads down
    std::thread::id run_thread;  // the caller of Run(), serving the first I/O context
    bool banner_printed = false;
};

void Server::Impl::PrintBanner() {
    if (!options.banner || banner_printed) return;
    banner_printed = true;
    WriteStdout(detail::BannerText(options.host, listener.Port(), state.app.HandlerCount(), ::getpid(),
                                   detail::BannerInColour(options.banner_colour)));
}

Server::Server(const web::App& app, ServerOptions options) : impl_(std::make_unique<Impl>(app, std::move(options))) {}

Server::~Server() { Stop(); }

Status Server::Listen() {
    Impl& s = *impl_;
    if (Status listening = s.listener.Listen(s.options.host, s.options.port); !listening) return listening;
    s.PrintBanner();
    std::vector<asio::io_context*> loops;
    for (auto& io : s.ios) loops.push_back(io.get());
    s.listener.Accept(std::move(loops),
                      [&s](detail::Listener::Socket socket) { detail::Serve(std::move(socket), s.state); });
    return {};
}

uint16_t Server::Port() const { return impl_->listener.Port(); }

void Server::Start() {
    Impl& s = *impl_;
    if (s.running) return;
    s.running = true;
    for (auto& io : s.ios) s.work.push_back(asio::make_work_guard(*io));
    for (auto& io : s.ios) s.io_threads.emplace_back([&io] { RunLoop(*io); });
}

void Server::Run() {
    Impl& s = *impl_;
    if (s.running) return;
    s.running = true;
    for (auto& io : s.ios) s.work.push_back(asio::make_work_guard(*io));
    for (std::size_t i = 1; i < s.ios.size(); ++i) s.io_threads.emplace_back([&s, i] { RunLoop(*s.ios[i]); });
    s.run_thread = std::this_thread::get_id();
    RunLoop(*s.ios.front());
}

bool Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
    Impl& s = *impl_;
    s.state.stopping = true;
    // Stop taking connections; answers already being made still go out.
    asio::dispatch(*s.ios.front(), [&s] { s.listener.Close(); });
    if (!s.running) return true;
    detail::EndIdleSessions(s.state);
    if (s.state.WaitUntilIdle(deadline)) return true;
    detail::CutSessions(s.state);
    return s.state.WaitUntilIdle(std::chrono::steady_clock::now() + kCutGrace);
}

void Server::AwaitTurn(std::function<void()> turned) {
    Impl& s = *impl_;
    auto left = std::make_shared<std::atomic<std::size_t>>(s.ios.size());
    auto done = std::make_shared<std::function<void()>>(std::move(turned));
    for (auto& io : s.ios) {
        asio::post(*io, [left, done] {
            if (--*left == 0) (*done)();
        });
    }
}

void Server::Stop() {
    Impl& s = *impl_;
    if (s.stopped) return;
    s.stopped = true;
    if (!s.state.stopping) Shutdown(std::chrono::steady_clock::now() + kStopGrace);
    if (s.running) {
        // A handler still waiting (on the database, say) is let finish, as its
        // loop must keep running for it: a coroutine left suspended when the
        // loops stop could never end cleanly. Bounded, so a statement that
        // never returns cannot hold the process.
        bool on_io_thread = s.run_thread == std::this_thread::get_id() ||
                            std::any_of(s.io_threads.begin(), s.io_threads.end(),
                                        [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
        if (!on_io_thread) s.state.WaitForHandlers(kStopGrace);
    }
    s.work.clear();
    for (auto& io : s.ios) io->stop();
    for (std::thread& t : s.io_threads) {
        if (t.get_id() != std::this_thread::get_id()) t.join();
    }
    s.io_threads.clear();
    s.pools.cpu.join();
    s.pools.blocking.join();
}

}  // namespace tenvar::http
