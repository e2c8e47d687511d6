/*
 * Checks the exact bytes that BackupWriter produces. A helper drives the writer through a small
 * library in document order: Begin, an article, its link and quote, its cards each followed by its
 * log entries, the next article, then End with the schedule. The calls carry no parent, so each
 * item belongs to whatever was opened last, and their order decides the nesting. The text is taken
 * out in two pieces that must join into one document, compared for each form the schedule can
 * take.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/backup_document.hpp"
#include "models/articles.hpp"
#include "models/review.hpp"
#include "models/review_parameters.hpp"
#include "support/time.hpp"

namespace tenvar::codec {
namespace backup_writer_test {

// Dereferences the parsed time unchecked, so it is only for literals known to be valid.
Time At(std::string_view rfc3339) { return *ParseRfc3339(rfc3339); }

// A small library with every member the document carries: an article with a
// parent and one without items, a card with a state, a guid and a log, one
// without, and a learner's own schedule.
std::string WriteLibrary(const std::optional<models::LearnerSchedule>& schedule) {
    BackupWriter w;
    std::string text;
    w.Begin("ann", At("2026-03-01T10:00:00Z"));
    models::Articles first;
    first.ID = 4;
    first.Username = "ann";
    first.ParentUsername = "bob";
    first.Name = "On <memory>";
    first.Authors = "A & B";
    first.Use = "u";
    first.Description = "d\n";
    // The half second must come out as ".5Z", while times on a whole second have no fraction.
    first.CreatedAt = At("2026-01-02T03:04:05.5Z");
    first.UpdatedAt = At("2026-01-03T00:00:00Z");
    w.Article(first);
    models::ArticleLinks link;
    link.ID = 9;
    link.ArticleID = 4;
    link.IsMain = true;
    link.Link = "https://example.org/a?b=1&c=2";
    link.CreatedAt = At("2026-01-02T03:04:05Z");
    link.UpdatedAt = At("2026-01-02T03:04:05Z");
    w.Link(link);
    models::ArticleQuotes quote;
    quote.ID = 10;
    quote.ArticleID = 4;
    quote.GroupNum = -1;
    quote.Priority = 2;
    quote.Fact = "f";
    quote.CreatedAt = At("2026-01-02T03:04:05Z");
    quote.UpdatedAt = At("2026-01-02T03:04:05Z");
    w.Quote(quote);
    // Taken in the middle of an article, after the quotes and before the first card. The writer
    // must remember what is still open, because the next piece begins by closing the quotes.
    text += w.TakeText();
    models::ArticleFlashcards card;
    card.ID = 11;
    card.ArticleID = 4;
    card.Answer = "yes";
    card.Question = "why?";
    card.Tries = 3;
    card.Wrong = 1;
    card.CreatedAt = At("2026-01-02T03:04:05Z");
    card.UpdatedAt = At("2026-01-04T03:04:05Z");
    models::ReviewState state;
    // Stability first, then difficulty.
    state.memory = {2.5, 6.125};
    state.last_review = At("2026-02-01T08:00:00Z");
    state.due = At("2026-02-04T08:00:00Z");
    state.review_count = 3;
    state.lapse_count = 1;
    // Opens the card's log; the entries that follow go into it until the next card or article.
    w.Card(card, "G7", state);
    models::ReviewLogEntry entry;
    entry.grade = 1;
    entry.reviewed_at = At("2026-01-30T08:00:00Z");
    entry.elapsed_days = 0;
    entry.scheduled_days = 1;
    entry.memory = {0.212, 6.4133};
    w.LogEntry(entry);
    // The entry is used again, so every field is set anew. The figures fit together: from 30
    // January to 1 February is 2 days, and 3 days on from there is the state's due date, 4
    // February.
    entry.grade = 3;
    entry.reviewed_at = At("2026-02-01T08:00:00Z");
    entry.elapsed_days = 2;
    entry.scheduled_days = 3;
    entry.memory = {2.5, 6.125};
    w.LogEntry(entry);
    // Only the ID and the two counters change. The text and the times stay those of the first
    // card, which is why the expected document repeats them.
    card.ID = 12;
    card.Tries = 0;
    card.Wrong = 0;
    // With no guid, state or log, the card still has all three members: an empty string, null and
    // an empty list.
    w.Card(card, "", std::nullopt);
    models::Articles second;
    second.ID = 5;
    second.Username = "ann";
    second.Name = "Bare";
    second.CreatedAt = At("2026-01-05T00:00:00Z");
    second.UpdatedAt = At("2026-01-05T00:00:00Z");
    // Ends the first article along with its last card. This one has no items, yet its three lists
    // are written as empty arrays and its absent parent as null.
    w.Article(second);
    w.End(schedule);
    return text + w.TakeText();
}

TEST(BackupWriterTest, WritesTheDocumentByteForByte) {
    const std::string library =
        R"({"format":"tenvar-backup","version":1,"exported_at":"2026-03-01T10:00:00Z","username":"ann","articles":[)"
        R"({"id":4,"username":"ann","parentusername":"bob","name":"On \u003cmemory\u003e","authors":"A \u0026 B")"
        R"(,"use":"u","description":"d\n","createdat":"2026-01-02T03:04:05.5Z","updatedat":"2026-01-03T00:00:00Z")"
        R"(,"deletedat":null,"Links":[{"id":9,"article_id":4,"is_main":true,"link":"https://example.org/a?b=1\u0026c=2")"
        R"(,"createdat":"2026-01-02T03:04:05Z","updatedat":"2026-01-02T03:04:05Z","deletedat":null}],"Quotes":[{"id":10)"
        R"(,"article_id":4,"grp_num":-1,"priority":2,"fact":"f","createdat":"2026-01-02T03:04:05Z","updatedat":"2026-01-02T03:04:05Z")"
        R"(,"deletedat":null}],"Flashcards":[{"id":11,"article_id":4,"answer":"yes","question":"why?","tries":3)"
        R"(,"wrong":1,"createdat":"2026-01-02T03:04:05Z","updatedat":"2026-01-04T03:04:05Z","deletedat":null)"
        R"(,"guid":"G7","review_state":{"stability":2.5,"difficulty":6.125,"last_review":"2026-02-01T08:00:00Z")"
        R"(,"due":"2026-02-04T08:00:00Z","review_count":3,"lapse_count":1},"review_log":[{"grade":1,"reviewed_at":"2026-01-30T08:00:00Z")"
        R"(,"elapsed_days":0,"scheduled_days":1,"stability":0.212,"difficulty":6.4133},{"grade":3,"reviewed_at":"2026-02-01T08:00:00Z")"
        R"(,"elapsed_days":2,"scheduled_days":3,"stability":2.5,"difficulty":6.125}]},{"id":12,"article_id":4)"
        R"(,"answer":"yes","question":"why?","tries":0,"wrong":0,"createdat":"2026-01-02T03:04:05Z","updatedat":"2026-01-04T03:04:05Z")"
        R"(,"deletedat":null,"guid":"","review_state":null,"review_log":[]}]},{"id":5,"username":"ann")"
        R"(,"parentusername":null,"name":"Bare","authors":"","use":"","description":"","createdat":"2026-01-05T00:00:00Z")"
        R"(,"updatedat":"2026-01-05T00:00:00Z","deletedat":null,"Links":[],"Quotes":[],"Flashcards":[]})";
    models::LearnerSchedule own;
    own.weights = models::kDefaultWeights;
    own.retention = 0.85;
    // Leaves the weights unset, so they are written as null beside the retention, whereas a
    // learner with no schedule gets null for the whole member.
    models::LearnerSchedule retention_only;
    retention_only.retention = 0.9;
    struct Case {
        const char* name;
        std::optional<models::LearnerSchedule> schedule;
        std::string parameters;
    };
    const Case cases[] = {
        {"no schedule of the learner's own", std::nullopt, "null"},
        {"own weights and retention", own,
         R"({"weights":[0.212,1.2931,2.3065,8.2956,6.4133,0.8334,3.0194,0.001,1.8722,0.1666,0.796,1.4835,0.0614,)"
         R"(0.2629,1.6483,0.6014,1.8729,0.5425,0.0912,0.0658,0.1542],"retention":0.85})"},
        {"own retention only", retention_only, R"({"weights":null,"retention":0.9})"},
    };
    for (const Case& c : cases) {
        // Closes the articles, adds the parameters and closes the document. Each case writes the
        // library again with a new writer.
        EXPECT_EQ(WriteLibrary(c.schedule), library + R"(],"review_parameters":)" + c.parameters + "}") << c.name;
    }
}

}  // namespace backup_writer_test
}  // namespace tenvar::codec
