/*
 * Checks how a search text becomes a request URL and how the service settings are read from the
 * environment. The encoding tests call pure functions. The settings tests change process-wide
 * variables, which the fixture clears after each test so that no value leaks into the next.
 */
#include "search/query_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "main/scholar_settings_env.hpp"
#include "search/settings.hpp"

namespace tenvar::search {
namespace query_url_test {

using app::ScholarSettingsFromEnv;

// Letters, digits and -_.~ stay, a space becomes a plus, and other bytes become a percent sign
// with two uppercase hex digits. A real plus must turn into %2B, or it would read as a space.
TEST(EncodeQueryComponentTest, EncodesAsAQueryComponent) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"", ""},
        {"deep learning", "deep+learning"},
        {"cats & dogs", "cats+%26+dogs"},
        {"100%_sure", "100%25_sure"},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"a+b=c/d?e#f", "a%2Bb%3Dc%2Fd%3Fe%23f"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"\t\n\"'<>", "%09%0A%22%27%3C%3E"},
        {std::string_view("a\0b", 3), "a%00b"},
        {"\x7f\xff", "%7F%FF"},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeQueryComponent(c.in), c.want) << c.in;
}

TEST(ScholarRequestUrlTest, JoinsBasePathAndQuery) {
    EXPECT_EQ(ScholarRequestUrl("https://scholar.google.com", "a b"), "https://scholar.google.com/scholar?q=a+b");
    // A slash at the end of the base is not doubled.
    EXPECT_EQ(ScholarRequestUrl("http://127.0.0.1:9/", ""), "http://127.0.0.1:9/scholar?q=");
}

class ScholarSettingsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        unsetenv("SCHOLAR_BASE_URL");
        unsetenv("SCHOLAR_TIMEOUT");
    }
};

TEST_F(ScholarSettingsTest, DefaultsWhenUnset) {
    unsetenv("SCHOLAR_BASE_URL");
    unsetenv("SCHOLAR_TIMEOUT");
    ScholarSettings s = ScholarSettingsFromEnv();
    EXPECT_EQ(s.base_url, "https://scholar.google.com");
    EXPECT_EQ(s.timeout, std::chrono::seconds(10));
}

TEST_F(ScholarSettingsTest, ReadsEnvironment) {
    setenv("SCHOLAR_BASE_URL", "http://127.0.0.1:4000", 1);
    setenv("SCHOLAR_TIMEOUT", "3", 1);
    ScholarSettings s = ScholarSettingsFromEnv();
    EXPECT_EQ(s.base_url, "http://127.0.0.1:4000");
    EXPECT_EQ(s.timeout, std::chrono::seconds(3));
}

TEST_F(ScholarSettingsTest, TimeoutCutToADay) {
    // 86401 is one second more than a day of 24 * 3600 = 86400 seconds.
    for (const char* text : {"86401", "99999999999999999"}) {
        setenv("SCHOLAR_TIMEOUT", text, 1);
        EXPECT_EQ(ScholarSettingsFromEnv().timeout, std::chrono::hours(24)) << text;
    }
}

TEST_F(ScholarSettingsTest, UnusableTimeoutKeepsDefault) {
    // The whole text must be a positive number. The last value does not fit in 64 bits and falls
    // back to the default, unlike the large ones above, which are cut to a day.
    for (const char* text : {"", "0", "-5", "abc", "3s", "1.5", " 2", "999999999999999999999999"}) {
        setenv("SCHOLAR_TIMEOUT", text, 1);
        EXPECT_EQ(ScholarSettingsFromEnv().timeout, std::chrono::seconds(10)) << '"' << text << '"';
    }
}

}  // namespace query_url_test
}  // namespace tenvar::search
