#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json_writer.hpp"
#include "models/articles.hpp"
#include "models/review.hpp"
#include "models/review_parameters.hpp"
#include "support/error.hpp"
#include "support/time.hpp"

// The JSON backup of a learner's library: every live article with its links,
// quotes and flashcards, each card with its review state and review log, and
// the learner's own schedule. Articles and items use the members of the API's
// answers; a card adds "guid" (the one its card files carry), "review_state"
// and "review_log".
namespace tenvar::codec {

inline constexpr std::string_view kBackupFormat = "tenvar-backup";
inline constexpr int64_t kBackupVersion = 1;

// One restore is one transaction; ten thousand of each kind (articles, links,
// quotes, flashcards, review log rows) is far beyond a person's library and
// keeps a request's work bounded.
inline constexpr std::size_t kMaxBackupElements = 10000;

struct BackupCard {
    models::ArticleFlashcards card;
    std::string guid;  // empty: the document gives none
    std::optional<models::ReviewState> state;
    std::vector<models::ReviewLogEntry> log;
};

struct BackupArticle {
    models::Articles article;  // item lists unused
    std::vector<models::ArticleLinks> links;
    std::vector<models::ArticleQuotes> quotes;
    std::vector<BackupCard> cards;
};

struct Backup {
    std::vector<BackupArticle> articles;
    std::optional<models::LearnerSchedule> schedule;  // none: the document has none
};

// Reads a backup document as it is parsed, never holding more of it than
// the record being read: elements past kMaxBackupElements of a kind are
// refused when they begin. A document that is not one fails with an
// invalid-input error naming where: "articles[3].Flashcards[0].question: ...",
// or "line L: ..." for text that is not JSON. Times that are missing stay the
// zero time (the restore then uses the current time). Memory states, weights
// and retention must lie within the bounds the schedule and the fit keep.
Result<Backup> ReadBackup(std::string_view json);

// Writes a backup document in pieces, in document order: Begin, then each
// article followed by its links, its quotes and its cards (each card followed
// by its log entries), then End. The text written so far is taken with
// TakeText, so a document of any size is never held whole.
class BackupWriter {
  public:
    void Begin(std::string_view username, const Time& exported_at);
    void Article(const models::Articles& article);
    void Link(const models::ArticleLinks& link);
    void Quote(const models::ArticleQuotes& quote);
    void Card(const models::ArticleFlashcards& card,
              std::string_view guid,
              const std::optional<models::ReviewState>& state);
    void LogEntry(const models::ReviewLogEntry& entry);
    void End(const std::optional<models::LearnerSchedule>& schedule);

    std::size_t TextSize() const { return w_.str().size(); }
    std::string TakeText();

  private:
    enum class Open { kNone, kArticles, kLinks, kQuotes, kCards, kLog };
    // Closes what is open down to the level `to`, and opens the arrays up to it.
    void MoveTo(Open to);

    JsonWriter w_;
    Open open_ = Open::kNone;
};

}  // namespace tenvar::codec
