#include "http/detail/answer_stream.hpp"

#include <algorithm>
#include <array>

#include "http/detail/server_state.hpp"
#include "http/detail/wire.hpp"
#include "metrics/metrics.hpp"
#include "support/log.hpp"

namespace tenvar::http::detail {

namespace asio = boost::asio;

namespace {

// A chunk's size line, its data and its end, and the last chunk after them.
constexpr std::size_t kMaxOfferParts = 4;

}  // namespace

AnswerStream::AnswerStream(Socket& socket,
                           SpoolBudget& spools,
                           std::chrono::milliseconds send_timeout,
                           StreamOwner& owner)
    : socket_(socket), spools_(spools), send_timeout_(send_timeout), owner_(owner) {}

bool AnswerStream::SpoolBytes(std::initializer_list<std::string_view> parts) {
    if (send_failed_) return false;
    if (!spool_) spool_ = std::make_unique<Spool>(spools_, client_);
    for (std::string_view part : parts) {
        Spool::Added added = spool_->Add(part);
        if (added == Spool::Added::kHeld) continue;
        if (added == Spool::Added::kDiskFull) metrics::CountSpoolOverflow();
        Fail();
        return false;
    }
    return true;
}

bool AnswerStream::Offer(std::initializer_list<std::string_view> parts) {
    if (send_failed_) return false;
    // A streamed answer goes on within the handler's turn, perhaps for long:
    // rather than spooling it behind the turn's console text, that text is
    // written now, before the answer's bytes.
    FlushStdout();
    std::size_t written = 0;
    if (!writing_ && sent_ == first_.size() && (!spool_ || spool_->Pending() == 0)) {
        std::array<asio::const_buffer, kMaxOfferParts> buffers{};
        std::size_t count = 0;
        for (std::string_view part : parts) buffers.at(count++) = asio::buffer(part.data(), part.size());
        boost::system::error_code ec;
        written = socket_.write_some(buffers, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            Fail();
            return false;
        }
    }
    for (std::string_view part : parts) {
        std::size_t gone = std::min(written, part.size());
        written -= gone;
        part.remove_prefix(gone);
        if (!part.empty() && !SpoolBytes({part})) return false;
    }
    Send(false);
    return !send_failed_;
}

bool AnswerStream::Send(bool after_wait) {
    if (writing_ || send_failed_) return false;
    if (StdoutPending()) {
        // The console lines of this turn's requests go out first: the answer
        // waits for the end of the turn, as if the socket were full.
        writing_ = true;
        AfterStdout([this, keep = owner_.Keep()] {
            writing_ = false;
            if (send_failed_) return;
            if (Send(false)) owner_.AnswerSent();
        });
        return false;
    }
    bool progressed = false;
    for (;;) {
        std::string_view next;
        if (sent_ < first_.size()) {
            next = std::string_view(first_).substr(sent_);
        } else if (spool_) {
            Result<std::string_view> spooled = spool_->Next();
            if (!spooled) {
                Fail();
                return false;
            }
            next = *spooled;
        }
        if (next.empty()) return !producing_;
        boost::system::error_code ec;
        std::size_t n = socket_.write_some(asio::buffer(next.data(), next.size()), ec);
        if (n > 0) {
            progressed = true;
            if (sent_ < first_.size()) {
                sent_ += n;
            } else {
                spool_->Consume(n);
            }
        }
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            Fail();
            return false;
        }
        if (n < next.size()) break;  // the socket is full
    }
    // The client is timed from its last byte taken, or from when the answer
    // began to wait for it.
    if (progressed || !after_wait) waiting_since_ = std::chrono::steady_clock::now();
    writing_ = true;
    ArmSendDeadline();
    socket_.async_wait(Socket::wait_write, [this, keep = owner_.Keep()](boost::system::error_code ec) {
        writing_ = false;
        if (send_failed_) return;
        if (ec) return Fail();
        if (Send(true)) owner_.AnswerSent();
    });
    return false;
}

// Runs while an answer waits for its client. Like the read timer, it is set
// once and, when it fires, set again from the client's last byte taken if
// that came since: a client that keeps reading costs no timer work per write.
void AnswerStream::ArmSendDeadline() {
    if (send_timeout_.count() == 0 || send_timer_armed_) return;
    if (!send_timer_) send_timer_.emplace(socket_.get_executor());
    send_timer_armed_ = true;
    send_timer_->expires_at(waiting_since_ + send_timeout_);
    send_timer_->async_wait([this, keep = owner_.Keep()](boost::system::error_code ec) {
        send_timer_armed_ = false;
        if (ec || !writing_ || send_failed_) return;
        if (std::chrono::steady_clock::now() < waiting_since_ + send_timeout_) return ArmSendDeadline();
        metrics::CountSendTimeout();
        Fail();
    });
}

void AnswerStream::Fail() {
    send_failed_ = true;
    spool_.reset();
    owner_.AnswerFailed();
}

void AnswerStream::Clear() {
    first_.clear();
    first_.shrink_to_fit();
    spool_.reset();
}

void AnswerStream::CancelDeadline() {
    if (send_timer_) send_timer_->cancel();
}

bool StreamChannel::SendChunk(const web::Response& head, std::string_view piece) {
    if (stream_.Failed()) return false;
    if (!chunked_) return stream_.SpoolBytes({piece});
    std::string prefix;
    if (!head_sent_) {
        close_announced = CloseAfterAnswer(keep_alive_, state_);
        prefix = Serialize(head, close_announced, Framing::kChunked);
        head_sent_ = true;
    }
    prefix += ChunkSizeLine(piece.size());
    return stream_.Offer({prefix, piece, kChunkEnd});
}

bool StreamChannel::Finish(const web::Context& c, bool close) {
    const std::string& rest = c.response().body;
    if (!chunked_) {
        if (!stream_.SpoolBytes({rest})) return false;
        stream_.SetHead(Serialize(c.response(), close, Framing::kSpooled, stream_.SpooledTotal()));
        return true;
    }
    if (rest.empty()) return stream_.Offer({kLastChunk});
    return stream_.Offer({ChunkSizeLine(rest.size()), rest, kChunkEnd, kLastChunk});
}

}  // namespace tenvar::http::detail
