#pragma once

#include <array>
#include <cctype>
#include <optional>
#include <string_view>

namespace tenvar::models {

// How well a card was recalled at a review, from forgotten to effortless.
enum class Grade { kAgain = 1, kHard = 2, kGood = 3, kEasy = 4 };
inline constexpr int kGradeCount = 4;

// The grades' names, indexed by grade - 1: the keys of every per-grade answer
// and what a review body may give instead of the number.
inline constexpr std::array<std::string_view, kGradeCount> kGradeNames = {"again", "hard", "good", "easy"};

// "Again" is the one grade that counts as a wrong answer (and, for a card
// reviewed before, as a lapse); hard, good and easy count as recalled.
constexpr bool CountsAsWrong(Grade grade) { return grade == Grade::kAgain; }
// The same for a grade as a log row stores it (1 to 4).
constexpr bool CountsAsWrong(int grade) { return grade == static_cast<int>(Grade::kAgain); }

// The grade with this name, in any letter case; none for another name.
inline std::optional<Grade> GradeNamed(std::string_view name) {
    for (std::size_t i = 0; i < kGradeNames.size(); ++i) {
        const std::string_view known = kGradeNames[i];
        bool same = name.size() == known.size();
        for (std::size_t k = 0; same && k < name.size(); ++k) {
            same = std::tolower(static_cast<unsigned char>(name[k])) == known[k];
        }
        if (same) return static_cast<Grade>(i + 1);
    }
    return std::nullopt;
}

}  // namespace tenvar::models
