// Access tokens through the guard's and the reader's rules.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "auth/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view token(reinterpret_cast<const char*>(data), size);
    (void)tenvar::auth::VerifyTokenForGuard(token, "fuzz-key", 1700000000);
    (void)tenvar::auth::VerifyTokenForReader(token, "fuzz-key", std::chrono::system_clock::time_point{});
    return 0;
}
