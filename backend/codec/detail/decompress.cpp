// Undoing the Content-Encoding of a request body, bounded so that a small
// compressed body can never grow past the request body limit in memory.
#include <brotli/decode.h>
#include <zlib.h>

#include <memory>

#include "codec/decode.hpp"
#include "codec/text.hpp"

namespace tenvar::codec {

namespace {

// The output string grows by at most this much before each decoder call, so a short body does not
// cost a buffer of the full limit.
constexpr std::size_t kChunkBytes = 64 << 10;

std::string TooLarge() { return "decompressed body exceeds " + std::to_string(kMaxDecodedBodyBytes) + " bytes"; }

// An inflate stream that ends itself.
class ZInflater {
  public:
    // ok_ remembers whether zlib set the stream up, because inflateEnd may run only on a stream
    // that inflateInit2 accepted.
    explicit ZInflater(int window_bits) { ok_ = inflateInit2(&z_, window_bits) == Z_OK; }
    ~ZInflater() {
        if (ok_) inflateEnd(&z_);
    }
    // Not copyable: zlib's inner state points back at its own z_stream, and two copies would both
    // end the same stream.
    ZInflater(const ZInflater&) = delete;
    ZInflater& operator=(const ZInflater&) = delete;

    bool ok() const { return ok_; }
    z_stream* get() { return &z_; }
    z_stream* operator->() { return &z_; }

  private:
    // Zeroed before inflateInit2 reads it: null allocator pointers make zlib use its own
    // allocation functions.
    z_stream z_{};
    bool ok_ = false;
};

struct BrotliEnd {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
using BrotliState = std::unique_ptr<BrotliDecoderState, BrotliEnd>;

// gzip (with concatenated members, as gzip files may hold) or zlib-wrapped deflate.
Result<std::string> Inflate(std::string_view input, bool gzip) {
    const char* name = gzip ? "gzip" : "deflate";
    if (input.empty()) return Fail(std::string("unexpected EOF"));
    // 16 + 15: gzip wrapper only; 15: zlib wrapper only.
    ZInflater z(gzip ? 16 + MAX_WBITS : MAX_WBITS);
    if (!z.ok()) return Fail(std::string(name) + ": cannot start decompression");
    std::string out;
    // zlib declares next_in without const, but inflate only reads from it, so the cast leads to no
    // write into the input.
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z->avail_in = static_cast<uInt>(input.size());
    for (;;) {
        // One byte past the limit is allowed, so that too much output shows: 4194304 bytes pass,
        // 4194305 fail. The size check below returns as soon as that byte is used, so room is at
        // least 1 on every pass.
        std::size_t room = kMaxDecodedBodyBytes + 1 - out.size();
        std::size_t chunk = room < kChunkBytes ? room : kChunkBytes;
        std::size_t before = out.size();
        out.resize(before + chunk);
        z->next_out = reinterpret_cast<Bytef*>(out.data() + before);
        z->avail_out = static_cast<uInt>(chunk);
        int rc = inflate(z.get(), Z_NO_FLUSH);
        // avail_out is what inflate left unused. With a chunk of 65536 and 65000 left over, 536
        // new bytes stay.
        out.resize(before + chunk - z->avail_out);
        if (out.size() > kMaxDecodedBodyBytes) return Fail(TooLarge());
        if (rc == Z_STREAM_END) {
            if (z->avail_in == 0) return out;
            if (!gzip) return Fail(std::string("deflate: data after the end of the stream"));
            // Another gzip member follows.
            if (inflateReset(z.get()) != Z_OK) return Fail(std::string("gzip: invalid header"));
            // The reset keeps next_in and avail_in, so the next pass starts at the following
            // member's header. The output goes on growing in the same string, which holds all
            // members together to the one limit.
            continue;
        }
        // Z_BUF_ERROR means no progress was possible. Each pass offers fresh output space, so with
        // no input left the stream was cut short.
        if (rc == Z_BUF_ERROR && z->avail_in == 0) return Fail(std::string("unexpected EOF"));
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            std::string detail = z->msg ? z->msg : "invalid data";
            return Fail(std::string(name) + ": " + detail);
        }
    }
}

// Grows and limits its output as Inflate does. Empty input needs no check of its own: the decoder
// asks for more input, which gives the same "unexpected EOF".
Result<std::string> Unbrotli(std::string_view input) {
    BrotliState state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return Fail(std::string("brotli: cannot start decompression"));
    std::string out;
    const auto* next_in = reinterpret_cast<const uint8_t*>(input.data());
    std::size_t avail_in = input.size();
    for (;;) {
        std::size_t room = kMaxDecodedBodyBytes + 1 - out.size();
        std::size_t chunk = room < kChunkBytes ? room : kChunkBytes;
        std::size_t before = out.size();
        out.resize(before + chunk);
        auto* next_out = reinterpret_cast<uint8_t*>(out.data() + before);
        std::size_t avail_out = chunk;
        BrotliDecoderResult rc =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.resize(before + chunk - avail_out);
        if (out.size() > kMaxDecodedBodyBytes) return Fail(TooLarge());
        switch (rc) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (avail_in != 0) return Fail(std::string("brotli: data after the end of the stream"));
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // This continues the for loop, not the switch. The decoder has moved next_in and
                // avail_in itself, so the next call resumes where this one stopped.
                continue;
            // The whole input was handed over at once, so a wish for more means it was cut short.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return Fail(std::string("unexpected EOF"));
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return Fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Each coding's output becomes the next one's input, and each output is held to the limit
// separately. With an empty content_encoding the loop does not run and the body comes back
// unchanged.
Result<std::string> DecompressBody(std::string_view content_encoding, std::string_view body) {
    std::string current(body);
    while (!content_encoding.empty()) {
        std::size_t comma = content_encoding.find(',');
        std::string_view coding = TrimSpaces(content_encoding.substr(0, comma));
        // Without a further comma the rest becomes empty, which ends the loop after this coding.
        content_encoding = comma == std::string_view::npos ? std::string_view() : content_encoding.substr(comma + 1);
        // Empty list items are skipped, so "gzip,,br" reads like "gzip,br".
        if (coding.empty()) continue;
        Result<std::string> next;
        if (codec::EqualsIgnoreCase(coding, "gzip")) {
            next = Inflate(current, true);
        } else if (codec::EqualsIgnoreCase(coding, "deflate")) {
            next = Inflate(current, false);
        } else if (codec::EqualsIgnoreCase(coding, "br") || codec::EqualsIgnoreCase(coding, "brotli")) {
            next = Unbrotli(current);
        } else {
            // A coding we cannot undo: what has been undone so far is the body.
            return current;
        }
        if (!next) return next;
        current = std::move(*next);
    }
    return current;
}

}  // namespace tenvar::codec
