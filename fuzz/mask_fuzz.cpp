// The debug printer's masking of JSON and form bodies.
#include <cstdint>
#include <string_view>

#include "middleware/debug.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)tenvar::middleware::MaskedBody(data[0] & 1 ? "application/json" : "application/x-www-form-urlencoded", "",
                                         body);
    return 0;
}
