#pragma once

#include <algorithm>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/client_budget.hpp"

namespace tenvar::http::detail {

// Larger bodies are refused before they are read.
constexpr std::uint64_t kMaxBodyBytes = 4 << 20;
// A body's first buffer: a usual JSON body fits it whole, and a declared
// length never reserves more before its bytes arrive.
constexpr std::size_t kFirstBodyBytes = 4096;

// A request body read into a string that grows with the bytes that arrive,
// never with the length the head declares, and is charged to its client's
// lease before each growth: what a body holds of BODY_MEMORY is what it has
// received, rounded up to its buffer (at most twice that, or the first
// buffer). Growth doubles, so a body is copied less than once over in all.
struct ChargedBody {
    struct value_type {
        std::string text;
        ClientBudget::Lease* lease = nullptr;  // none: the body cannot grow
        bool refused = false;                  // the lease could not grow: the budget or the share is spent
    };

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
            declared_ = length ? *length : kMaxBodyBytes;
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            const std::size_t extra = boost::beast::buffer_bytes(buffers);
            std::string& text = body_.text;
            if (extra > text.capacity() - text.size() && !Grow(text.size() + extra)) {
                ec = boost::beast::http::error::buffer_overflow;
                return 0;
            }
            for (auto piece : boost::beast::buffers_range_ref(buffers)) {
                text.append(static_cast<const char*>(piece.data()), piece.size());
            }
            ec = {};
            return extra;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

      private:
        // Makes room for `needed` bytes, held in the lease first.
        bool Grow(std::size_t needed) {
            std::string& text = body_.text;
            std::uint64_t room = std::max<std::uint64_t>(2 * std::uint64_t{text.capacity()}, kFirstBodyBytes);
            room = std::max<std::uint64_t>(std::min(room, declared_), needed);
            if (body_.lease == nullptr || !body_.lease->Hold(room)) {
                body_.refused = true;
                return false;
            }
            // Reserved on an empty string, the room is what was held (a
            // library that rounds it up is charged for what it made).
            std::string grown;
            grown.reserve(static_cast<std::size_t>(room));
            if (!body_.lease->Hold(grown.capacity())) {
                body_.refused = true;
                return false;
            }
            grown.append(text);
            text.swap(grown);
            return true;
        }

        value_type& body_;
        std::uint64_t declared_ = kMaxBodyBytes;  // the body never grows past it
    };
};

}  // namespace tenvar::http::detail
