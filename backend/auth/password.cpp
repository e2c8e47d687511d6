#include "auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>

#include "metrics/metrics.hpp"
#include "support/coroutine.hpp"

namespace tenvar::auth {

namespace {

constexpr unsigned long kBcryptCost = 10;
constexpr std::size_t kSaltBytes = 16;
// "$2a$10$" + 22 salt characters + 31 hash characters.
constexpr std::size_t kBcryptHashSize = 60;
// The text form of the hashes this server writes.
constexpr std::string_view kIssuedVersion = "$2a$";
// libxcrypt's own "$2a$" adds a guard against an old sign-extension bug that
// changes the hash of a few non-UTF-8 passwords (such as "\xff\xff\xa3"); every
// other bcrypt computes "$2a$" exactly like "$2b$". So the work is done as
// "$2b$", and "$2a$" is only the label.
constexpr char kComputedVersion[] = "$2b$";
constexpr std::size_t kVersionSize = 4;
// Generous upper bound on cores, for the semaphore's type.
constexpr std::ptrdiff_t kMaxHashingSlots = 256;

// A hash costs tens of milliseconds of CPU: at most one runs per core, so a
// burst of logins queues behind itself instead of starving other work.
class HashingSlot {
  public:
    HashingSlot() {
        metrics::HashWaiting(1);
        Slots().acquire();
        metrics::HashWaiting(-1);
        started_ = metrics::Clock::now();
    }
    ~HashingSlot() {
        if (!skipped_) metrics::ObserveHash(metrics::Clock::now() - started_);
        Slots().release();
    }
    // The slot's turn came and no hash was computed: nothing to time.
    void Skip() { skipped_ = true; }
    HashingSlot(const HashingSlot&) = delete;
    HashingSlot& operator=(const HashingSlot&) = delete;

  private:
    static std::counting_semaphore<kMaxHashingSlots>& Slots() {
        static std::counting_semaphore<kMaxHashingSlots> slots(
            std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency(), 1, kMaxHashingSlots));
        return slots;
    }
    bool skipped_ = false;

    metrics::Clock::time_point started_;
};

bool IsBcryptChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// "$2a$", "$2b$" or "$2y$", a two-digit cost from 04 to 31, "$", then 53
// characters of the bcrypt alphabet.
bool IsBcryptHash(std::string_view hash) {
    if (hash.size() != kBcryptHashSize) return false;
    if (!(hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"))) return false;
    if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9' || hash[6] != '$') return false;
    int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return false;
    return std::all_of(hash.begin() + 7, hash.end(), IsBcryptChar);
}

std::string CryptHere(const std::string& password, const char* setting) {
    auto data = std::make_unique<crypt_data>();  // value-initialised: zeroed, as crypt_rn requires
    const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
    std::string result = (out == nullptr || out[0] == '*') ? std::string() : std::string(out);
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return result;
}

// crypt_rn over a password and a setting (a salt or a whole hash); "" on failure.
// It takes tens of milliseconds of CPU: a request's coroutine has it run on the
// CPU pool, so its I/O thread serves other connections meanwhile. `may_start`
// and `computed` run in the same job, the latter while the core is still held.
std::string Crypt(const std::string& password,
                  const char* setting,
                  const std::function<bool()>& may_start = {},
                  const std::function<void(const std::string&)>& computed = {}) {
    std::string result;
    coro::RunOutside(coro::Pool::kCpu, [&] {
        HashingSlot slot;
        if (may_start && !may_start()) return slot.Skip();
        result = CryptHere(password, setting);
        if (computed) computed(result);
    });
    return result;
}

bool Matches(const std::string& computed, const std::string& setting) {
    return computed.size() == setting.size() && CRYPTO_memcmp(computed.data(), setting.data(), setting.size()) == 0;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
    if (password.size() > kMaxPasswordBytes) return Fail("bcrypt: password length exceeds 72 bytes");
    if (password.find('\0') != std::string_view::npos) return Fail("password must not contain a NUL byte");

    std::array<unsigned char, kSaltBytes> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        return Fail("bcrypt: no random bytes for the salt");
    }
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
    if (crypt_gensalt_rn(kComputedVersion, kBcryptCost, reinterpret_cast<const char*>(random.data()),
                         static_cast<int>(random.size()), salt.data(), static_cast<int>(salt.size())) == nullptr) {
        return Fail("bcrypt: cannot make a salt");
    }

    std::string phrase(password);
    std::string hash = Crypt(phrase, salt.data());
    OPENSSL_cleanse(phrase.data(), phrase.size());
    if (hash.size() != kBcryptHashSize) return Fail("bcrypt: hashing failed");
    hash.replace(0, kVersionSize, kIssuedVersion);
    return hash;
}

bool CheckPassword(std::string_view hash, std::string_view password, const HashTurn& turn) {
    if (!IsBcryptHash(hash)) return false;
    if (password.find('\0') != std::string_view::npos) return false;
    // bcrypt reads no more than 72 bytes; cutting the rest here gives the same
    // result and keeps very long input within what crypt_rn takes.
    std::string phrase(password.substr(0, kMaxPasswordBytes));
    // The three versions compute alike; only the salt, cost and hash count.
    std::string setting = std::string(kComputedVersion) + std::string(hash.substr(kVersionSize));

    bool matched = false;
    Crypt(phrase, setting.c_str(), turn.may_start, [&](const std::string& computed) {
        matched = Matches(computed, setting);
        if (turn.finished) turn.finished(matched);
    });
    OPENSSL_cleanse(phrase.data(), phrase.size());
    return matched;
}

}  // namespace tenvar::auth
