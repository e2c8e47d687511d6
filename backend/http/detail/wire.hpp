#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/context.hpp"

namespace tenvar::http::detail {

// What an answer that names no content type is.
inline constexpr std::string_view kDefaultContentType = "text/plain; charset=utf-8";

// How an answer's body follows its headers.
enum class Framing {
    kWhole,    // in the same buffer, with Content-Length
    kChunked,  // sent apart, in chunks
    kSpooled,  // sent apart, with the Content-Length given
};

// Status line, headers and body in one buffer. A Content-Length already in the
// headers (a HEAD answer carrying its GET length) is kept. Framed otherwise,
// the status line and headers only, announcing a body of `length` bytes or
// one sent in chunks.
std::string Serialize(const web::Response& response,
                      bool close,
                      Framing framing = Framing::kWhole,
                      std::uint64_t length = 0);

// The line that opens a chunk of `size` bytes.
std::string ChunkSizeLine(std::size_t size);
inline constexpr std::string_view kChunkEnd = "\r\n";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// A whole answer with a plain body, as the server gives when it answers by itself.
std::string PlainAnswer(int status,
                        std::string_view text,
                        bool close,
                        std::string_view content_type = kDefaultContentType,
                        web::HeaderList extra = {});

}  // namespace tenvar::http::detail
