#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tenvar::auth {

// The digests of the HS256, HS384 and HS512 token algorithms.
enum class HmacDigest { kSha256, kSha384, kSha512 };

// The raw MAC bytes of `data` keyed with `key`.
std::string ComputeHmac(HmacDigest digest, std::string_view key, std::string_view data);

// Whether `mac` equals the MAC of `data`, in length and content; the content
// is compared in constant time.
bool HmacMatches(HmacDigest digest, std::string_view key, std::string_view data, std::string_view mac);

// How many MACs this process has computed (signing and checking alike): a
// cheap way to see that a request's token is checked once, not once per
// layer that wants to know the caller.
uint64_t HmacComputations();

}  // namespace tenvar::auth
