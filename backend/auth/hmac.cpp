#include "auth/hmac.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tenvar::auth {

namespace {

const EVP_MD* Digest(HmacDigest digest) {
    switch (digest) {
        case HmacDigest::kSha256:
            return EVP_sha256();
        case HmacDigest::kSha384:
            return EVP_sha384();
        case HmacDigest::kSha512:
            return EVP_sha512();
    }
    return EVP_sha256();
}

}  // namespace

std::string ComputeHmac(HmacDigest digest, std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    // OpenSSL wants a non-null key pointer even for an empty key.
    static constexpr unsigned char kNoKey = 0;
    const void* key_bytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
    if (HMAC(Digest(digest), key_bytes, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &mac_size) == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(mac), mac_size);
}

bool HmacMatches(HmacDigest digest, std::string_view key, std::string_view data, std::string_view mac) {
    std::string expected = ComputeHmac(digest, key, data);
    if (expected.empty() || mac.size() != expected.size()) return false;
    return CRYPTO_memcmp(expected.data(), mac.data(), expected.size()) == 0;
}

}  // namespace tenvar::auth
