/*
 * Builds the address of a result page from a base address and free text, percent-encoding the text
 * byte by byte so that it can't end the q parameter or add another.
 */
#include "search/query_url.hpp"

namespace tenvar::search {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

}  // namespace

std::string EncodeQueryComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three output bytes per input byte is the worst case, so the string never has to grow.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // The shift below needs an unsigned value: byte 0xC3 gives indexes 12 and 3, hence "%C3",
        // where a negative char would index before kHex.
        auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string ScholarRequestUrl(std::string_view base_url, std::string_view query) {
    if (base_url.ends_with('/')) base_url.remove_suffix(1);
    std::string url(base_url);
    url += "/scholar?q=";
    url += EncodeQueryComponent(query);
    return url;
}

}  // namespace tenvar::search
