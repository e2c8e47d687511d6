/*
 * Produces gzip, zlib and Brotli data for tests. The gzip and zlib forms share one streaming
 * wrapper, which can be fed in pieces and collects its output in a string; Brotli is done in a
 * single call. Failures to set up zlib or to compress with Brotli throw.
 */
#include "support/compress.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <stdexcept>

namespace tenvar::testing {

namespace {

class Deflater {
  public:
    explicit Deflater(int window_bits) {
        if (deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2");
        }
    }
    ~Deflater() { deflateEnd(&z_); }
    // A copy would make two destructors release the same zlib state.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void Feed(std::string_view data, bool finish) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        int rc;
        // A full buffer may mean that more output is waiting, so the loop goes round again; when
        // finishing, it runs until zlib reports the end of the stream.
        do {
            char buf[16384];
            z_.next_out = reinterpret_cast<Bytef*>(buf);
            z_.avail_out = sizeof buf;
            rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
            out_.append(buf, sizeof buf - z_.avail_out);
        } while (z_.avail_out == 0 || (finish && rc != Z_STREAM_END));
    }
    std::string Take() { return std::move(out_); }

  private:
    z_stream z_{};
    std::string out_;
};

std::string Compress(std::string_view data, int window_bits) {
    Deflater d(window_bits);
    d.Feed(data, true);
    return d.Take();
}

}  // namespace

// Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
std::string Gzip(std::string_view data) { return Compress(data, 16 + MAX_WBITS); }

std::string Deflate(std::string_view data) { return Compress(data, MAX_WBITS); }

std::string Brotli(std::string_view data) {
    // Goes in as the buffer's capacity and comes back as the length written, to which the string
    // is then cut.
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("BrotliEncoderCompress");
    }
    out.resize(size);
    return out;
}

std::string GzipZeros(std::size_t size) {
    Deflater d(16 + MAX_WBITS);
    const std::string chunk(1 << 20, '\0');
    // Strictly greater, so the last piece is left for the finishing call: 2 MiB feeds one chunk
    // here and one below.
    while (size > chunk.size()) {
        d.Feed(chunk, false);
        size -= chunk.size();
    }
    d.Feed(std::string_view(chunk).substr(0, size), true);
    return d.Take();
}

}  // namespace tenvar::testing
