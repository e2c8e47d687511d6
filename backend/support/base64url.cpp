#include "support/base64url.hpp"

#include <array>
#include <cstdint>

namespace tenvar {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

tl::unexpected<Error> IllegalAt(std::size_t offset) {
    return Fail("illegal base64 data at input byte " + std::to_string(offset));
}

// Decodes text without padding. A length of 4k+1 leaves a lone character
// that carries no whole byte.
Result<std::string> DecodeData(std::string_view text) {
    if (text.size() % 4 == 1) return IllegalAt(text.size() - 1);
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint8_t v = kDecode[static_cast<unsigned char>(text[i])];
        if (v == kInvalid) return IllegalAt(i);
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace

std::string EncodeBase64Url(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
        }
    }
    if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
    return out;
}

Result<std::string> DecodeBase64Url(std::string_view text, Base64Padding padding) {
    std::size_t data_end = text.find('=');
    if (data_end == std::string_view::npos) return DecodeData(text);
    if (padding == Base64Padding::kForbidden) return IllegalAt(data_end);

    // Padding is only valid as the completion of the last group: "xx==" or
    // "xxx=", and only "=" may follow the first one. A text that leaves the
    // padding out, or some of it, is completed as if it were there.
    std::size_t padded_size = (text.size() + 3) / 4 * 4;
    std::size_t pad_count = padded_size - data_end;
    std::size_t group_rest = data_end % 4;
    if (group_rest < 2 || pad_count != 4 - group_rest) return IllegalAt(data_end);
    for (std::size_t i = data_end; i < text.size(); ++i) {
        if (text[i] != '=') return IllegalAt(i);
    }
    return DecodeData(text.substr(0, data_end));
}

}  // namespace tenvar
