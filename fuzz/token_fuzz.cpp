// Access tokens through the guard's and the handlers' rules.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "auth/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view token(reinterpret_cast<const char*>(data), size);
    (void)tenvar::auth::VerifyToken(token, "fuzz-key",
                                    std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    return 0;
}
