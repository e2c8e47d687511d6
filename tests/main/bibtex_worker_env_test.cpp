/*
 * Runs BibtexWorkerSettingsFromEnv over values of one environment variable and checks the timeout
 * in milliseconds or the exact error text. The fixture clears the variable around the test,
 * because the environment belongs to the whole process.
 */
#include "main/bibtex_worker_env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tenvar::app {
namespace bibtex_worker_env_test {

class BibtexWorkerSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { ::unsetenv("BIBTEX_WORKER_TIMEOUT"); }
    void TearDown() override { ::unsetenv("BIBTEX_WORKER_TIMEOUT"); }
};

TEST_F(BibtexWorkerSettingsTest, TimeoutsAreReadAndBadOnesNamed) {
    // Values are seconds, with fractions allowed: 0.25 gives 250 ms. Unset and empty both mean 30
    // seconds. The upper limit of 86400 is itself accepted; zero, a sign, an exponent or a unit is
    // refused.
    struct Case {
        const char* value;  // nullptr: unset
        // Not compared in the rows that expect an error, where it is 0.
        long long milliseconds;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {nullptr, 30'000, nullptr},
        {"", 30'000, nullptr},
        {"5", 5'000, nullptr},
        {"0.25", 250, nullptr},
        {"0.0001", 1, nullptr},  // rounded up: never none
        {"86400", 86'400'000, nullptr},
        {"0", 0, "invalid BIBTEX_WORKER_TIMEOUT: 0"},
        {"86401", 0, "invalid BIBTEX_WORKER_TIMEOUT: 86401"},
        {"-1", 0, "invalid BIBTEX_WORKER_TIMEOUT: -1"},
        {"1e3", 0, "invalid BIBTEX_WORKER_TIMEOUT: 1e3"},
        {"5s", 0, "invalid BIBTEX_WORKER_TIMEOUT: 5s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr) {
            ::setenv("BIBTEX_WORKER_TIMEOUT", c.value, 1);
        } else {
            ::unsetenv("BIBTEX_WORKER_TIMEOUT");
        }
        Result<services::BibtexWorkerSettings> settings = BibtexWorkerSettingsFromEnv();
        if (c.error != nullptr) {
            ASSERT_FALSE(settings);
            EXPECT_EQ(settings.error().text, c.error);
            // A refused value has no settings to read, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(settings) << settings.error().text;
        EXPECT_EQ(settings->timeout.count(), c.milliseconds);
    }
}

}  // namespace bibtex_worker_env_test
}  // namespace tenvar::app
