/*
 * Checks that a not-found error remembers which subject it is about, and that errors of other
 * kinds are not found for any subject. The table kSubjects drives the first two tests, and the
 * last covers errors made without naming a subject.
 */
#include "models/missing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tenvar::models {
namespace missing_test {

struct Named {
    // Held by reference so that the address identifies the subject when the pairs are compared.
    const Error::Subject& subject;
    std::string_view text;  // what its not-found error says when answered as it is
};

const Named kSubjects[] = {
    {Error::kRecord, "record not found"},     {Error::kPath, "path not found"},
    {missing::kArticle, "article not found"}, {missing::kLink, "link not found"},
    {missing::kQuote, "quote not found"},     {missing::kFlashcard, "flashcard not found"},
    {missing::kUser, "user not found"},
};

TEST(MissingTest, EachSubjectCarriesItsTextAndIsToldFromEveryOther) {
    for (const Named& made : kSubjects) {
        const Error e = Error::NotFound(made.subject);
        EXPECT_EQ(e.text, made.text);
        EXPECT_EQ(e.kind, Error::Kind::kNotFound) << made.text;
        EXPECT_TRUE(e.IsNotFound()) << made.text;
        for (const Named& asked : kSubjects) {
            // Tries all 49 pairs of the seven subjects; only the seven that pair a subject with
            // itself may match.
            EXPECT_EQ(e.IsNotFound(asked.subject), &made.subject == &asked.subject) << made.text << " / " << asked.text;
        }
    }
}

TEST(MissingTest, OtherKindsAreNotFoundOfNothing) {
    const Error errors[] = {Error::Invalid("x"), Error::Conflict("x"), Error::Unavailable("x"), Error::Http(400, "x"),
                            Error{"x"}};
    for (const Error& e : errors) {
        EXPECT_FALSE(e.IsNotFound()) << e.text;
        for (const Named& asked : kSubjects) EXPECT_FALSE(e.IsNotFound(asked.subject)) << asked.text;
    }
}

TEST(MissingTest, AnErrorWithoutSubjectIsARecordsAndAnUnroutedPathAPaths) {
    EXPECT_TRUE(Error::NotFound().IsNotFound(Error::kRecord));
    EXPECT_EQ(Error::NotFound().text, "record not found");
    // A 404 built from a status keeps its own text but still counts as a missing path, unlike the
    // 400 tried above.
    const Error unrouted = Error::Http(404, "Cannot GET /x");
    EXPECT_TRUE(unrouted.IsNotFound(Error::kPath));
    EXPECT_EQ(unrouted.text, "Cannot GET /x");
    EXPECT_FALSE(unrouted.IsNotFound(missing::kArticle));
}

}  // namespace missing_test
}  // namespace tenvar::models
