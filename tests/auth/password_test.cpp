/*
 * Checks HashPassword and CheckPassword against each other, against fixed bcrypt vectors and
 * against hashes made by the system's crypt library. The outside sources matter because a hash
 * that only its own writer can verify would pass a plain round trip. The rest covers the limits:
 * password length, NUL bytes, malformed hashes and calls from several threads at once.
 */
#include "auth/password.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tenvar::auth {
namespace password_test {

using namespace std::string_literals;

// A published bcrypt test vector: "U*U" at cost 5.
constexpr std::string_view kVectorPassword = "U*U";
// Starts at the cost, without the version, so that tests can put "$2a$", "$2b$" or another prefix
// before the same salt and digest.
constexpr std::string_view kVectorBody = "05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";

// Hashes with the crypt library directly, under a random salt and the scheme's default cost.
// Returns an empty text on failure, which callers catch by checking the prefix.
std::string CryptWith(const char* prefix, std::string_view password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    const char* setting = crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt);
    EXPECT_NE(setting, nullptr) << prefix;
    // ASSERT can't be used in a function that returns a value, so the null setting is handled by
    // hand.
    if (setting == nullptr) return {};
    // On the heap because crypt_data is tens of kilobytes; make_unique also zeroes it, as crypt_rn
    // expects before first use.
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(std::string(password).c_str(), setting, data.get(), sizeof(crypt_data));
    // The result points into data, so it is copied before data is freed.
    return out == nullptr ? std::string() : std::string(out);
}

TEST(HashPassword, WritesA2aCost10HashThatVerifies) {
    auto hash = HashPassword("correct horse");
    ASSERT_TRUE(hash.has_value()) << hash.error().text;
    EXPECT_EQ(hash->size(), 60u);
    EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
    EXPECT_TRUE(CheckPassword(*hash, "correct horse"));
    EXPECT_FALSE(CheckPassword(*hash, "correct horsE"));
    EXPECT_FALSE(CheckPassword(*hash, "correct horse "));
    EXPECT_NE(*hash, *HashPassword("correct horse"));  // a fresh salt each time
}

TEST(HashPassword, EmptyPasswordIsAPassword) {
    auto hash = HashPassword("");
    ASSERT_TRUE(hash.has_value()) << hash.error().text;
    EXPECT_TRUE(CheckPassword(*hash, ""));
    EXPECT_FALSE(CheckPassword(*hash, "x"));
}

// The two functions treat long passwords differently: hashing refuses the 73rd byte, while
// checking ignores whatever follows the 72nd.
TEST(HashPassword, SeventyTwoBytesAcceptedSeventyThreeRefused) {
    const std::string longest(72, 'p');
    auto hash = HashPassword(longest);
    ASSERT_TRUE(hash.has_value()) << hash.error().text;
    EXPECT_TRUE(CheckPassword(*hash, longest));
    EXPECT_FALSE(CheckPassword(*hash, longest.substr(0, 71)));
    // bcrypt reads 72 bytes and no more, also when comparing.
    EXPECT_TRUE(CheckPassword(*hash, longest + std::string(1000, 'x')));

    auto refused = HashPassword(longest + "p");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "bcrypt: password length exceeds 72 bytes");
}

TEST(HashPassword, NulByteIsRefusedNotCutShort) {
    // The s suffix keeps all five bytes; a plain literal would end at the NUL and test "ab"
    // instead.
    auto refused = HashPassword("ab\0cd"s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "password must not contain a NUL byte");

    // A C-string bcrypt would read "ab" only and let this match.
    auto hash = HashPassword("ab");
    ASSERT_TRUE(hash.has_value());
    EXPECT_FALSE(CheckPassword(*hash, "ab\0cd"s));
    EXPECT_FALSE(CheckPassword(*hash, "ab\0"s));
}

TEST(CheckPassword, AcceptsThe2a2bAnd2yForms) {
    for (const char* version : {"$2a$", "$2b$", "$2y$"}) {
        EXPECT_TRUE(CheckPassword(version + std::string(kVectorBody), kVectorPassword)) << version;
        EXPECT_FALSE(CheckPassword(version + std::string(kVectorBody), "U*V")) << version;
    }
    for (const char* prefix : {"$2b$", "$2y$"}) {
        std::string hash = CryptWith(prefix, "made elsewhere");
        ASSERT_EQ(hash.substr(0, 4), prefix);
        EXPECT_TRUE(CheckPassword(hash, "made elsewhere")) << hash;
    }
}

// A password whose sign-extended and plain readings coincide: libxcrypt's own
// "$2a$" hashes it differently from every other bcrypt.
TEST(CheckPassword, The2aFormIsComputedAsEveryOtherBcryptDoes) {
    // All three bytes have the high bit set, where implementations that sign-extend characters can
    // part ways; ASCII passwords would not show it.
    const std::string password = "\xff\xff\xa3";
    // The same password and salt as OpenBSD's and Go's bcrypt hash it.
    EXPECT_TRUE(CheckPassword("$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e", password));

    auto hash = HashPassword(password);
    ASSERT_TRUE(hash.has_value()) << hash.error().text;
    ASSERT_EQ(hash->substr(0, 7), "$2a$10$");
    auto data = std::make_unique<crypt_data>();
    // A full hash serves as the setting, since crypt_rn takes cost and salt from its start.
    // Getting the same digest back under "$2b$" shows that the stored "$2a$" hash verifies
    // elsewhere too.
    const std::string as_2b = "$2b$" + hash->substr(4);
    const char* out = crypt_rn(password.c_str(), as_2b.c_str(), data.get(), sizeof(crypt_data));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), as_2b);
    EXPECT_TRUE(CheckPassword(*hash, password));
}

TEST(CheckPassword, AnythingButABcryptHashNeverMatches) {
    const std::string vector = "$2a$" + std::string(kVectorBody);
    // Made from the same password, so handing any hash straight to crypt would match; only a check
    // of the scheme refuses it.
    const std::string sha512 = CryptWith("$6$", kVectorPassword);
    ASSERT_EQ(sha512.substr(0, 3), "$6$");
    // substr(7) drops "$2a$05$", leaving salt and digest. Costs 3 and 32 lie just outside bcrypt's
    // range of 4 to 31, and "!" is not in its alphabet.
    const std::string cases[] = {
        "",
        std::string(kVectorPassword),       // a clear-text password stored by mistake
        sha512,                             // a real hash, of another scheme
        "$2x$" + std::string(kVectorBody),  // the buggy variant
        vector.substr(0, 59),
        vector + "A",
        "$2a$03$" + vector.substr(7),
        "$2a$32$" + vector.substr(7),
        "$2a$1x$" + vector.substr(7),
        vector.substr(0, 30) + "!" + vector.substr(31),
    };
    for (const std::string& hash : cases) EXPECT_FALSE(CheckPassword(hash, kVectorPassword)) << hash;
}

TEST(CheckPassword, ConcurrentCallersAllGetTheirAnswer) {
    const std::string vector = "$2a$" + std::string(kVectorBody);
    constexpr int kThreads = 8;
    // One int for each thread, so no two write the same element; a vector of bool would pack them
    // into shared words.
    std::vector<int> right(kThreads, 0);
    {
        // The inner block ends the jthreads' lives, which joins them before the counts are read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 4; ++i) {
                    // A round counts only if the right password passes and the wrong one fails, so
                    // mixed-up state between threads shows either way.
                    right[t] += CheckPassword(vector, kVectorPassword) && !CheckPassword(vector, "wrong");
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(right[t], 4) << t;
}

}  // namespace password_test
}  // namespace tenvar::auth
