#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // Boost 1.74's Asio misses it under C++20

#include "http/spool.hpp"
#include "web/context.hpp"

namespace tenvar::http::detail {

struct ServerState;

// The connection an answer stream belongs to, told how an answer ended that
// had to wait for its client. An answer the socket takes at once ends in the
// call that sends it, without this.
class StreamOwner {
  public:
    // Every byte is sent and the handler is done.
    virtual void AnswerSent() = 0;
    // The connection cannot take the answer: it failed, its client took
    // nothing for the send timeout, or the spool is full.
    virtual void AnswerFailed() = 0;
    // Keeps the owner, and with it the stream, alive while the stream waits.
    virtual std::shared_ptr<void> Keep() = 0;

  protected:
    ~StreamOwner() = default;
};

// The sending half of a connection. It sends a whole answer, or a streamed
// answer's bytes as the handler makes them: each goes to the socket as far as
// the socket takes it at once; the rest is spooled and sent as the client
// reads, while the handler goes on at the database's pace. A client that
// stops reading holds neither the request nor its database connection, only
// the spool, until the send deadline. Runs on the connection's I/O thread.
class AnswerStream {
  public:
    using Socket = boost::asio::ip::tcp::socket;

    AnswerStream(Socket& socket, SpoolBudget& spools, std::chrono::milliseconds send_timeout, StreamOwner& owner);

    // The client the next answer's spool is charged to.
    void SetClient(const IpAddress& client) { client_ = client; }

    // A handler starts on an answer: until Produced(), a sent answer is not
    // complete, as more may come.
    void Begin() {
        sent_ = 0;
        producing_ = true;
    }
    void Produced() { producing_ = false; }
    bool Producing() const { return producing_; }

    // What is sent first: a whole answer, or a spooled answer's head.
    void SetHead(std::string bytes) { first_ = std::move(bytes); }
    // A whole answer, sent from its start.
    void Put(std::string answer) {
        first_ = std::move(answer);
        sent_ = 0;
    }

    // Sends what is ready: the first bytes from where they stand, then the spool. The
    // socket is tried at once: most answers fit in its buffer and are done
    // right here, with no trip through the loop's queue. True when the answer
    // is complete (every byte sent, the handler done); otherwise the rest
    // waits until the client takes more, and the owner hears how it ends.
    bool Send() { return Send(false); }

    // Hands bytes of a streamed answer over: what the socket takes at once
    // goes now when nothing waits before them, the rest is spooled. False
    // once the connection has failed.
    bool Offer(std::initializer_list<std::string_view> parts);
    // Adds bytes to the spool, made for the first. False, the connection
    // failing, when the spool cannot take them.
    bool SpoolBytes(std::initializer_list<std::string_view> parts);
    // Bytes spooled for this answer in all.
    std::uint64_t SpooledTotal() const { return spool_ ? spool_->Total() : 0; }

    bool Failed() const { return send_failed_; }
    // The answer is done with, sent or not: its bytes go.
    void Clear();
    // The connection closes: no deadline is left waiting.
    void CancelDeadline();

  private:
    bool Send(bool after_wait);
    void ArmSendDeadline();
    // The spool goes and the connection ends at once; a handler still running
    // finds out at its next chunk, and the answer is abandoned when it returns.
    void Fail();

    Socket& socket_;
    SpoolBudget& spools_;
    IpAddress client_;
    const std::chrono::milliseconds send_timeout_;
    StreamOwner& owner_;
    std::string first_;                                    // sent first: a whole answer, or a spooled one's head
    std::size_t sent_ = 0;                                 // of first_
    std::unique_ptr<Spool> spool_;                         // a streamed answer's bytes not sent yet
    bool producing_ = false;                               // the handler runs and may add to the spool
    bool writing_ = false;                                 // waiting for the socket to take more
    bool send_failed_ = false;                             // the answer cannot be sent: the connection ends
    std::optional<boost::asio::steady_timer> send_timer_;  // made for the first answer that waits
    bool send_timer_armed_ = false;
    std::chrono::steady_clock::time_point waiting_since_;  // the client's last byte taken
};

// Streams an answer from inside the request's coroutine, through the
// connection's AnswerStream. An HTTP/1.0 answer is spooled whole, as its
// length goes first.
class StreamChannel final : public web::AnswerChannel {
  public:
    StreamChannel(AnswerStream& stream, bool chunked, bool keep_alive, const ServerState& state)
        : stream_(stream), chunked_(chunked), keep_alive_(keep_alive), state_(state) {}

    bool SendChunk(const web::Response& head, std::string_view piece) override;

    // After the handler, of a started answer not cut: the rest of the body as
    // the last chunk and the end, or the head with the length and the rest.
    // False when the connection cannot take it.
    bool Finish(const web::Context& c, bool close);

    bool close_announced = false;  // the headers said Connection: close

  private:
    AnswerStream& stream_;
    const bool chunked_;
    const bool keep_alive_;
    const ServerState& state_;
    bool head_sent_ = false;
};

}  // namespace tenvar::http::detail
