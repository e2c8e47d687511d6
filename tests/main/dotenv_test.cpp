/*
 * Writes small env files, loads them with LoadDotenv and reads the result back through getenv. The
 * variables are process-wide, so the fixture unsets all the names it uses after each test.
 */
#include "support/dotenv.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tenvar {
namespace dotenv_test {

class DotenvTest : public ::testing::Test {
  protected:
    std::string Write(const std::string& text) {
        // Every call writes to the same path and replaces the earlier text, so a file must be
        // loaded before the next one is written.
        std::string path = ::testing::TempDir() + "dotenv_test.env";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    void TearDown() override {
        for (const char* name : {"DOTENV_A", "DOTENV_B", "DOTENV_C", "DOTENV_D", "DOTENV_E", "DOTENV_F"}) {
            ::unsetenv(name);
        }
    }
};

TEST_F(DotenvTest, ReadsValuesAndLeavesTheEnvironmentAlone) {
    ::setenv("DOTENV_A", "from environment", 1);
    // DOTENV_C holds a backslash and an n, which double quotes turn into a line break. DOTENV_F
    // ends in CRLF and must be set to an empty string; a null from getenv would fail its check.
    std::string path = Write(
        "# comment\n\nDOTENV_A=from file\nexport DOTENV_B = two words \nDOTENV_C=\"quoted # not a comment\\n\"\n"
        "DOTENV_D='single $x'\nDOTENV_E=bare # comment\nDOTENV_F=\r\n");
    ASSERT_TRUE(LoadDotenv(path));
    EXPECT_STREQ(getenv("DOTENV_A"), "from environment");
    EXPECT_STREQ(getenv("DOTENV_B"), "two words");
    EXPECT_STREQ(getenv("DOTENV_C"), "quoted # not a comment\n");
    EXPECT_STREQ(getenv("DOTENV_D"), "single $x");
    EXPECT_STREQ(getenv("DOTENV_E"), "bare");
    EXPECT_STREQ(getenv("DOTENV_F"), "");
}

TEST_F(DotenvTest, MissingOrMalformedFileFailsWithoutChangingAnything) {
    auto missing = LoadDotenv(::testing::TempDir() + "no-such-file.env");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text.find("no such file or directory"), std::string::npos) << missing.error().text;

    // Each text starts with a valid pair and breaks on the second line. DOTENV_A must stay unset,
    // so nothing may be set before the whole file has been read.
    for (const char* text : {"DOTENV_A=1\nnot a pair\n", "DOTENV_A=1\nDOTENV_B=\"open\n", "DOTENV_A=1\nBAD NAME=2\n"}) {
        auto bad = LoadDotenv(Write(text));
        ASSERT_FALSE(bad) << text;
        EXPECT_EQ(getenv("DOTENV_A"), nullptr) << text;
    }
    auto directory = LoadDotenv(::testing::TempDir());
    ASSERT_FALSE(directory);
    EXPECT_NE(directory.error().text.find("is a directory"), std::string::npos) << directory.error().text;

    auto secret = LoadDotenv(Write("DOTENV_A=\"s3cret\" trailing\n"));
    ASSERT_FALSE(secret);
    // The error must not repeat the value from the file, since env files often hold passwords and
    // messages end up in logs.
    EXPECT_EQ(secret.error().text.find("s3cret"), std::string::npos);
}

}  // namespace dotenv_test
}  // namespace tenvar
