/*
 * Checks that grade names are matched as whole words in any letter case, and that grade 1 alone
 * counts as wrong, whether passed as an enum value or as a plain int.
 */
#include "models/grade.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tenvar::models {
namespace grade_test {

TEST(GradeTest, NamesReadInAnyLetterCase) {
    struct Case {
        std::string_view name;
        std::optional<Grade> grade;
    };
    const Case cases[] = {
        {"again", Grade::kAgain}, {"HARD", Grade::kHard}, {"Good", Grade::kGood},
        {"easY", Grade::kEasy},   {"", std::nullopt},     {"goo", std::nullopt},
        {"goods", std::nullopt},  {"meh", std::nullopt},  {"3", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(GradeNamed(c.name), c.grade) << c.name;
}

TEST(GradeTest, OnlyAgainCountsAsWrong) {
    for (int g = 1; g <= kGradeCount; ++g) {
        EXPECT_EQ(CountsAsWrong(static_cast<Grade>(g)), g == 1) << g;
        EXPECT_EQ(CountsAsWrong(g), g == 1) << g;
        // Ties the name table to the enum's numbers: the name at index g - 1 must read back as
        // grade g.
        EXPECT_EQ(GradeNamed(kGradeNames[static_cast<std::size_t>(g - 1)]), static_cast<Grade>(g)) << g;
    }
}

}  // namespace grade_test
}  // namespace tenvar::models
