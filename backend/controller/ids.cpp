/*
 * Turns decimal text into an unsigned 64-bit id, or nullopt.
 */
#include "controller/ids.hpp"

#include <charconv>

namespace tenvar::controller {

std::optional<uint64_t> ParseDecimalID(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
    }
    uint64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // After the digit check only overflow can fail here: 18446744073709551616 is one too large and
    // gives nullopt.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

}  // namespace tenvar::controller
