/*
 * Splits a body at each '&' and each pair at its first '=', unescaping both sides and noting where
 * the raw value lies.
 */
#include "codec/decode.hpp"
#include "codec/text.hpp"

namespace tenvar::codec {

std::vector<BodyField> FormFields(std::string_view body) {
    std::vector<BodyField> fields;
    std::size_t pos = 0;
    // A trailing '&' sets pos to the body's size; the empty pair found there is skipped.
    while (pos <= body.size()) {
        std::size_t amp = body.find('&', pos);
        std::size_t end = amp == std::string_view::npos ? body.size() : amp;
        std::string_view pair = body.substr(pos, end - pos);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            BodyField f;
            f.key = codec::QueryUnescape(pair.substr(0, eq));
            if (eq == std::string_view::npos) {
                f.value_begin = f.value_end = end;
            } else {
                // Offsets count raw bytes: in "a=1&b=%20" the second value spans 6 to 9.
                f.value_begin = pos + eq + 1;
                f.value_end = end;
                f.value = codec::QueryUnescape(body.substr(f.value_begin, f.value_end - f.value_begin));
            }
            fields.push_back(std::move(f));
        }
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return fields;
}

}  // namespace tenvar::codec
