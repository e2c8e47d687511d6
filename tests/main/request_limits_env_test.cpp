/*
 * Checks how RequestLimitsFromEnv fills an http::RequestLimits from the environment, covering the
 * send timeout and the spool's sizes and directory. Tests set variables, call the reader and
 * compare either the limits or the error text. The variables belong to the whole process, so the
 * fixture clears them around each test and puts the caller's TMPDIR back at the end.
 */
#include "main/request_limits_env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace tenvar::app {
namespace request_limits_env_test {

// The first three are set by no test here; clearing them keeps inherited values from influencing a
// result.
constexpr const char* kNames[] = {"HEADER_TIMEOUT", "BODY_MIN_RATE", "BODY_MEMORY", "SEND_TIMEOUT",
                                  "SPOOL_DISK",     "SPOOL_MEMORY",  "TMPDIR"};

class RequestLimitsEnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is copied into a string because the pointer from getenv may not survive the
        // unsetenv in Clear.
        if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir_ = tmpdir;
        Clear();
    }
    void TearDown() override {
        Clear();
        // An empty optional means TMPDIR was not set before the test, so it stays unset instead of
        // becoming an empty string.
        if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    }
    static void Clear() {
        for (const char* name : kNames) ::unsetenv(name);
    }
    std::optional<std::string> saved_tmpdir_;
};

TEST_F(RequestLimitsEnvTest, UnsetKeepsTheDefaults) {
    ::setenv("SEND_TIMEOUT", "", 1);
    Result<http::RequestLimits> limits = RequestLimitsFromEnv();
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->send_timeout, std::chrono::seconds(60));
    // The shift is done on a 64-bit one: 1 << 30 is 1073741824 bytes, or 1 GiB, and 64 << 20 below
    // is 64 MiB.
    EXPECT_EQ(limits->spool_disk, std::uint64_t{1} << 30);
    EXPECT_EQ(limits->spool_memory, std::uint64_t{64} << 20);
    EXPECT_EQ(limits->spool_dir, "/tmp");
}

TEST_F(RequestLimitsEnvTest, SendTimeoutAndTheSpoolsBoundsAreReadAndBadValuesNamed) {
    struct Case {
        const char* name;
        const char* value;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"SEND_TIMEOUT", "0", nullptr},
        {"SEND_TIMEOUT", "2.5", nullptr},
        {"SEND_TIMEOUT", "-1", "invalid SEND_TIMEOUT: -1"},
        {"SEND_TIMEOUT", "5s", "invalid SEND_TIMEOUT: 5s"},
        {"SEND_TIMEOUT", "nan", "invalid SEND_TIMEOUT: nan"},
        {"SEND_TIMEOUT", "1e3", "invalid SEND_TIMEOUT: 1e3"},
        {"SPOOL_DISK", "2097152", nullptr},
        {"SPOOL_DISK", "0", "invalid SPOOL_DISK: 0"},
        {"SPOOL_DISK", "1.5", "invalid SPOOL_DISK: 1.5"},
        {"SPOOL_DISK", "-1", "invalid SPOOL_DISK: -1"},
        {"SPOOL_MEMORY", "0", nullptr},
        {"SPOOL_MEMORY", "1048576", nullptr},
        {"SPOOL_MEMORY", "64M", "invalid SPOOL_MEMORY: 64M"},
        {"SPOOL_MEMORY", "-1", "invalid SPOOL_MEMORY: -1"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty environment, so a refusal can come only from the variable
        // it sets.
        Clear();
        ::setenv(c.name, c.value, 1);
        Result<http::RequestLimits> limits = RequestLimitsFromEnv();
        if (c.error) {
            ASSERT_FALSE(limits) << c.name << "=" << c.value;
            EXPECT_EQ(limits.error().text, c.error);
        } else {
            EXPECT_TRUE(limits) << c.name << "=" << c.value;
        }
    }
    Clear();
    ::setenv("SEND_TIMEOUT", "2.5", 1);
    ::setenv("SPOOL_DISK", "2097152", 1);
    ::setenv("SPOOL_MEMORY", "0", 1);
    ::setenv("TMPDIR", "/var/tmp", 1);
    Result<http::RequestLimits> limits = RequestLimitsFromEnv();
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->send_timeout, std::chrono::milliseconds(2500));
    // Sizes are plain byte counts, here 2 MiB; the table above refuses a suffix such as 64M.
    EXPECT_EQ(limits->spool_disk, 2097152u);
    EXPECT_EQ(limits->spool_memory, 0u) << "zero sends every spooled byte to disk";
    EXPECT_EQ(limits->spool_dir, "/var/tmp");
}

}  // namespace request_limits_env_test
}  // namespace tenvar::app
