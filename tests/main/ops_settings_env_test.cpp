/*
 * Checks how OpsSettingsFromEnv turns environment variables into an OpsSettings, or into an error
 * that quotes the variable and its value. Each test writes to the process environment, calls the
 * reader and inspects the Result. That environment outlives a single test, so the fixture empties
 * its names before and after each one, and the table loop empties them again before each case. The
 * table checks acceptance and error texts; a last call with three variables set checks the parsed
 * values.
 */
#include "main/ops_settings_env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tenvar::app {
namespace ops_settings_env_test {

using ops::OpsSettings;

class OpsSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        // A variable that a new test sets must be listed here, or its value leaks into the tests
        // that run later.
        for (const char* name : {"ADMIN_PORT", "ADMIN_HOST", "SHUTDOWN_DELAY", "SHUTDOWN_TIMEOUT"}) ::unsetenv(name);
    }
};

TEST_F(OpsSettingsTest, UnsetMeansNoListenerNoDelayAndTenSeconds) {
    ::setenv("SHUTDOWN_DELAY", "", 1);
    // The delay is set but empty, and the default of 0 ms is expected below, so an empty value
    // counts as unset and not as invalid.
    Result<OpsSettings> settings = OpsSettingsFromEnv();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->admin_port);
    EXPECT_EQ(settings->admin_host, "0.0.0.0");
    EXPECT_EQ(settings->shutdown_delay, std::chrono::milliseconds(0));
    EXPECT_EQ(settings->shutdown_timeout, std::chrono::milliseconds(10'000));
}

TEST_F(OpsSettingsTest, ValuesAreReadAndBadOnesNamed) {
    struct Case {
        const char* name;
        const char* value;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"ADMIN_PORT", "9090", nullptr},
        {"ADMIN_PORT", "65535", nullptr},
        {"ADMIN_PORT", "0", "invalid ADMIN_PORT: 0"},
        {"ADMIN_PORT", "65536", "invalid ADMIN_PORT: 65536"},
        {"ADMIN_PORT", "90x", "invalid ADMIN_PORT: 90x"},
        {"ADMIN_PORT", "-1", "invalid ADMIN_PORT: -1"},
        {"ADMIN_HOST", "127.0.0.1", nullptr},
        {"ADMIN_HOST", "10.0.0.7", nullptr},
        {"ADMIN_HOST", "localhost", "invalid ADMIN_HOST: localhost"},
        {"ADMIN_HOST", "127.0.0", "invalid ADMIN_HOST: 127.0.0"},
        {"ADMIN_HOST", "256.0.0.1", "invalid ADMIN_HOST: 256.0.0.1"},
        {"ADMIN_HOST", " 127.0.0.1", "invalid ADMIN_HOST:  127.0.0.1"},
        {"ADMIN_HOST", "::1", "invalid ADMIN_HOST: ::1"},
        {"SHUTDOWN_DELAY", "2.5", nullptr},
        {"SHUTDOWN_DELAY", "0", nullptr},
        {"SHUTDOWN_DELAY", "-1", "invalid SHUTDOWN_DELAY: -1"},
        {"SHUTDOWN_DELAY", "5s", "invalid SHUTDOWN_DELAY: 5s"},
        {"SHUTDOWN_TIMEOUT", "30", nullptr},
        {"SHUTDOWN_TIMEOUT", "nan", "invalid SHUTDOWN_TIMEOUT: nan"},
        {"SHUTDOWN_TIMEOUT", "1e9", "invalid SHUTDOWN_TIMEOUT: 1e9"},
    };
    for (const Case& c : cases) {
        // Without this, a bad value from the previous case would still be set and could fail a
        // case meant to be accepted.
        Clear();
        ::setenv(c.name, c.value, 1);
        Result<OpsSettings> settings = OpsSettingsFromEnv();
        if (c.error) {
            // ASSERT leaves the test here on an unexpected success, so error() is read only from a
            // failed Result.
            ASSERT_FALSE(settings) << c.name << "=" << c.value;
            EXPECT_EQ(settings.error().text, c.error);
        } else {
            EXPECT_TRUE(settings) << c.name << "=" << c.value;
        }
    }
    Clear();
    ::setenv("ADMIN_PORT", "9090", 1);
    ::setenv("ADMIN_HOST", "127.0.0.1", 1);
    ::setenv("SHUTDOWN_DELAY", "2.5", 1);
    Result<OpsSettings> settings = OpsSettingsFromEnv();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->admin_port, 9090);
    EXPECT_EQ(settings->admin_host, "127.0.0.1");
    // Delays are given in seconds with an optional fraction: 2.5 becomes 2500 ms.
    EXPECT_EQ(settings->shutdown_delay, std::chrono::milliseconds(2500));
}

}  // namespace ops_settings_env_test
}  // namespace tenvar::app
