#include "auth/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <atomic>
#include <memory>
#include <string>

namespace tenvar::auth {

namespace {

const char* DigestName(HmacDigest digest) {
    switch (digest) {
        case HmacDigest::kSha256:
            return "SHA256";
        case HmacDigest::kSha384:
            return "SHA384";
        case HmacDigest::kSha512:
            return "SHA512";
    }
    return "SHA256";
}

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// The one-shot HMAC() looks the algorithm up and builds a context on every
// call, which costs far more than hashing a token. The algorithm is fetched
// once, and each thread keeps a context per digest keyed with the last key it
// saw: the key is still read at every use, and a different key re-keys it.
EVP_MAC* HmacAlgorithm() {
    static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    return mac.get();
}

struct KeyedContext {
    std::unique_ptr<EVP_MAC_CTX, MacFree> ctx;
    std::string key;
};

EVP_MAC_CTX* ContextFor(HmacDigest digest, std::string_view key) {
    thread_local KeyedContext contexts[3];
    KeyedContext& slot = contexts[static_cast<int>(digest)];
    if (!slot.ctx) {
        EVP_MAC* mac = HmacAlgorithm();
        if (mac == nullptr) return nullptr;
        slot.ctx.reset(EVP_MAC_CTX_new(mac));
        if (!slot.ctx) return nullptr;
    } else if (slot.key == key) {
        // Same key: start over from the keyed state.
        if (EVP_MAC_init(slot.ctx.get(), nullptr, 0, nullptr) == 1) return slot.ctx.get();
    }
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName(digest)), 0),
        OSSL_PARAM_construct_end()};
    // OpenSSL wants a non-null key pointer even for an empty key.
    static constexpr unsigned char kNoKey = 0;
    const auto* key_bytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_MAC_init(slot.ctx.get(), key_bytes, key.size(), params) != 1) {
        slot.ctx.reset();
        return nullptr;
    }
    slot.key.assign(key);
    return slot.ctx.get();
}

// Relaxed: a count read by tests and never used to order other memory.
std::atomic<uint64_t> computations{0};

}  // namespace

std::string ComputeHmac(HmacDigest digest, std::string_view key, std::string_view data) {
    computations.fetch_add(1, std::memory_order_relaxed);
    EVP_MAC_CTX* ctx = ContextFor(digest, key);
    if (ctx == nullptr) return {};
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t mac_size = 0;
    if (EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(ctx, mac, &mac_size, sizeof mac) != 1) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(mac), mac_size);
}

bool HmacMatches(HmacDigest digest, std::string_view key, std::string_view data, std::string_view mac) {
    std::string expected = ComputeHmac(digest, key, data);
    if (expected.empty() || mac.size() != expected.size()) return false;
    return CRYPTO_memcmp(expected.data(), mac.data(), expected.size()) == 0;
}

uint64_t HmacComputations() { return computations.load(std::memory_order_relaxed); }

}  // namespace tenvar::auth
