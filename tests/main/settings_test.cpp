/*
 * Checks ReadSettings, which collects the server's whole configuration from the environment in one
 * call. The SettingsRead it returns holds the settings and two optional errors, one for values
 * refused before the database is opened and one for those refused after. Tests set variables, read
 * once or more, and look at all three members. The fixture saves and unsets the listed variables
 * first and restores them last, so the defaults seen do not depend on the shell that runs the
 * tests.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "main/server_settings.hpp"

namespace tenvar::app {
namespace settings_test {

// Every variable these tests set; each is put back as it was afterwards.
constexpr const char* kNames[] = {
    "SECRET_KEY",
    "DB_HOST",
    "DB_MAX_CONNS",
    "DB_PREPARED_STATEMENTS",
    "DB_CONNECT_TIMEOUT",
    "DB_STATEMENT_TIMEOUT",
    "REVIEW_RETENTION",
    "LOGIN_FAILURES",
    "WEB_APP",
    "PORT",
    "ADMIN_PORT",
    "SEND_TIMEOUT",
    "SCHOLAR_TIMEOUT",
    "TERM",
    "NO_COLOR",
};

// A variable used by a new test has to be added to kNames as well, since both the clearing and the
// restoring walk that list.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kNames) {
            // The value is copied into the map before unsetenv, which may invalidate the pointer
            // getenv returned. A variable that was not set gets no entry.
            if (const char* value = std::getenv(name)) saved_[name] = value;
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // Everything is unset first, so a variable that was absent before the test ends up absent
        // again; the saved ones are then put back.
        for (const char* name : kNames) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::map<std::string, std::string> saved_;
};

TEST_F(SettingsTest, EachPartIsReadOnce) {
    ::setenv("SECRET_KEY", "k", 1);
    ::setenv("DB_HOST", "db.internal", 1);
    ::setenv("DB_MAX_CONNS", "5", 1);
    ::setenv("DB_PREPARED_STATEMENTS", "off", 1);
    ::setenv("DB_STATEMENT_TIMEOUT", "3", 1);
    ::setenv("DB_CONNECT_TIMEOUT", "86401", 1);  // past a day: ignored, the default stays
    ::setenv("REVIEW_RETENTION", "0.8", 1);
    ::setenv("PORT", "9000", 1);
    ::setenv("SCHOLAR_TIMEOUT", "4", 1);
    ::setenv("TERM", "dumb", 1);
    SettingsRead read = ReadSettings();
    EXPECT_FALSE(read.refused_before_database);
    EXPECT_FALSE(read.refused_after_database);
    const Settings& s = read.settings;
    EXPECT_EQ(s.signing_key, "k");
    EXPECT_EQ(s.database.Host, "db.internal");
    EXPECT_EQ(s.database.MaxConns, 5u);
    EXPECT_FALSE(s.database.PreparedStatements);
    EXPECT_EQ(s.database.StatementTimeout, std::chrono::seconds(3));
    // The limit of 86401 s is one past a day (24 * 60 * 60 = 86400). It leaves the default of 10 s
    // in place and sets neither refusal, unlike the values in the refusal table further down.
    EXPECT_EQ(s.database.ConnectTimeout, std::chrono::seconds(10));
    EXPECT_DOUBLE_EQ(s.review.retention, 0.8);
    EXPECT_EQ(s.login.failures, 10u) << "throttled by default";
    EXPECT_EQ(s.port, std::optional<uint16_t>(9000));
    EXPECT_EQ(s.scholar.timeout, std::chrono::seconds(4));
    // TERM=dumb turns the colour off; the next test gets the same result from NO_COLOR.
    EXPECT_FALSE(s.banner_colour);
}

TEST_F(SettingsTest, DefaultsWhenNothingIsSet) {
    // The fixture has unset every listed name, so these are the built-in defaults.
    SettingsRead read = ReadSettings();
    EXPECT_FALSE(read.refused_before_database);
    EXPECT_FALSE(read.refused_after_database);
    EXPECT_EQ(read.settings.signing_key, "");
    EXPECT_TRUE(read.settings.database.PreparedStatements);
    EXPECT_EQ(read.settings.database.MaxConns, 20u);
    EXPECT_EQ(read.settings.database.ConnectTimeout, std::chrono::seconds(10)) << "a stopped server is given up on";
    EXPECT_EQ(read.settings.database.StatementTimeout, std::chrono::seconds(0));
    EXPECT_FALSE(read.settings.port);
    EXPECT_FALSE(read.settings.web_app.on);
    EXPECT_TRUE(read.settings.banner_colour);
    ::setenv("NO_COLOR", "1", 1);
    // ReadSettings is called again because a SettingsRead already returned does not follow later
    // changes to the environment.
    EXPECT_FALSE(ReadSettings().settings.banner_colour);
    ::setenv("DB_CONNECT_TIMEOUT", "0", 1);
    // Zero is a value of its own and not the same as unset: it gives 0 s where an unset variable
    // gives 10 s.
    EXPECT_EQ(ReadSettings().settings.database.ConnectTimeout, std::chrono::seconds(0)) << "no limit of its own";
}

// Start-up refuses some settings before it opens the database and the rest
// after the database's start-up lines; the first unusable one of each group
// is kept, with the text start-up prints.
TEST_F(SettingsTest, AnUnusableValueIsRefusedAtItsPlaceInStartUp) {
    struct Case {
        const char* name;
        const char* value;
        bool before_database;
        std::string_view text;
    } cases[] = {
        {"REVIEW_RETENTION", "2", true, "invalid REVIEW_RETENTION: 2 (a decimal from 0.70 to 0.99)"},
        {"LOGIN_FAILURES", "ten", true, "invalid LOGIN_FAILURES: ten (a whole number from 0 to 1000)"},
        {"WEB_APP", "maybe", false, "invalid WEB_APP: maybe (on or off)"},
        {"PORT", "65536", false, "invalid PORT: 65536"},
        {"ADMIN_PORT", "x", false, "invalid ADMIN_PORT: x"},
        {"SEND_TIMEOUT", "-1", false, "invalid SEND_TIMEOUT: -1"},
    };
    for (const Case& c : cases) {
        ::setenv(c.name, c.value, 1);
        // The variable is unset right after the read, before any check, so a case cannot disturb
        // the next one.
        SettingsRead read = ReadSettings();
        ::unsetenv(c.name);
        // The case names the group its error belongs to: WEB_APP has before_database false, so its
        // error must be in refused_after_database.
        const std::optional<Error>& refused =
            c.before_database ? read.refused_before_database : read.refused_after_database;
        const std::optional<Error>& other =
            c.before_database ? read.refused_after_database : read.refused_before_database;
        ASSERT_TRUE(refused) << c.name;
        EXPECT_EQ(refused->text, c.text);
        // One bad value must not mark the other group, or start-up would stop at the wrong place.
        EXPECT_FALSE(other) << c.name;
    }
}

TEST_F(SettingsTest, TheFirstUnusableValueOfAGroupIsTheOneReported) {
    ::setenv("PORT", "0", 1);
    ::setenv("ADMIN_PORT", "0", 1);
    ::setenv("LOGIN_FAILURES", "-1", 1);
    // Three values are bad, in two groups. The one refused before the database does not keep the
    // later group from being checked, and of PORT and ADMIN_PORT, both 0, PORT is the one
    // reported.
    SettingsRead read = ReadSettings();
    ASSERT_TRUE(read.refused_before_database);
    EXPECT_EQ(read.refused_before_database->text, "invalid LOGIN_FAILURES: -1 (a whole number from 0 to 1000)");
    ASSERT_TRUE(read.refused_after_database);
    EXPECT_EQ(read.refused_after_database->text, "invalid PORT: 0");
}

}  // namespace settings_test
}  // namespace tenvar::app
