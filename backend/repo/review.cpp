#include "repo/review.hpp"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "models/missing.hpp"
#include "repo/detail/learner_schedule.hpp"
#include "repo/detail/record_rows.hpp"

namespace tenvar::repo {

namespace {

using detail::DoubleText;

// Row ids come from bigserial columns: a larger id names no row, and sending it
// would fail as out of range instead of matching nothing.
constexpr uint64_t kMaxRowId = std::numeric_limits<int64_t>::max();

// Every card read returns these columns (CardReader), and then its owner's
// own weights and retention.
constexpr std::string_view kCardSelectList =
    "SELECT f.\"id\", f.\"article_id\", f.\"answer\", f.\"question\", f.\"tries\", f.\"wrong\", "
    "f.\"created_at\", f.\"updated_at\", f.\"deleted_at\", a.\"name\", s.\"flashcard_id\", s.\"stability\", "
    "s.\"difficulty\", s.\"last_review\", s.\"due\", s.\"review_count\", s.\"lapse_count\", "
    "p.\"weights\", p.\"retention\" ";
constexpr std::string_view kFromCards =
    "FROM \"article_flashcards\" f JOIN \"articles\" a ON a.\"id\" = f.\"article_id\" "
    "LEFT JOIN \"review_states\" s ON s.\"flashcard_id\" = f.\"id\" "
    "LEFT JOIN \"review_parameters\" p ON p.\"username\" = a.\"username\" ";
constexpr std::string_view kOfArticle = "AND f.\"article_id\" = ? ";

// The queue in two parts. Reviewed cards due now, earliest first, come from
// the index on review_states (username, due): its username is set only for
// live cards under live articles, so the walk stops after `limit` rows
// whatever the learner's number of cards. Never-reviewed cards follow, oldest
// first. UNION ALL hands over the first part's rows before it starts the
// second, and the outer LIMIT ends the statement as soon as it has enough,
// so the second part runs only when fewer than `limit` cards are due.
// Arguments: username, now, [article], limit, username, [article], limit, limit.
constexpr std::string_view kFromDueStates =
    "FROM \"review_states\" s JOIN \"article_flashcards\" f ON f.\"id\" = s.\"flashcard_id\" "
    "JOIN \"articles\" a ON a.\"id\" = f.\"article_id\" "
    "LEFT JOIN \"review_parameters\" p ON p.\"username\" = a.\"username\" "
    "WHERE s.\"username\" = ? AND s.\"due\" <= ? AND f.\"deleted_at\" IS NULL AND a.\"deleted_at\" IS NULL ";
constexpr std::string_view kDueOrder = "ORDER BY s.\"due\", f.\"created_at\", f.\"id\" LIMIT ?) UNION ALL (";
constexpr std::string_view kNewCards =
    "WHERE a.\"username\" = ? AND a.\"deleted_at\" IS NULL AND f.\"deleted_at\" IS NULL "
    "AND s.\"flashcard_id\" IS NULL ";
constexpr std::string_view kNewOrder = "ORDER BY f.\"created_at\", f.\"id\" LIMIT ?) LIMIT ?";

std::string QueueSql(bool of_article) {
    std::string sql = "(";
    sql.append(kCardSelectList).append(kFromDueStates);
    if (of_article) sql.append(kOfArticle);
    sql.append(kDueOrder).append(kCardSelectList).append(kFromCards).append(kNewCards);
    if (of_article) sql.append(kOfArticle);
    return sql.append(kNewOrder);
}
const std::string kSelectDue = QueueSql(false);
const std::string kSelectDueOfArticle = QueueSql(true);

// Two reviews of one card queue up here. The state is read by the next
// statement: one that waited for this lock would still see the state as it
// stood before the review it waited for.
constexpr std::string_view kLockCallersCard =
    "SELECT 1 FROM \"article_flashcards\" f JOIN \"articles\" a ON a.\"id\" = f.\"article_id\" "
    "WHERE f.\"id\" = ? AND f.\"deleted_at\" IS NULL AND a.\"username\" = ? AND a.\"deleted_at\" IS NULL "
    "FOR UPDATE OF f FOR SHARE OF a";
const std::string kSelectCard = std::string(kCardSelectList).append(kFromCards).append("WHERE f.\"id\" = ?");

// The state, the log row and the card's counters in one statement.
constexpr std::string_view kWriteReview =
    "WITH state AS (INSERT INTO \"review_states\" (\"flashcard_id\", \"stability\", \"difficulty\", "
    "\"last_review\", \"due\", \"review_count\", \"lapse_count\") "
    "VALUES (?, ?::double precision, ?::double precision, ?, ?, ?, ?) "
    "ON CONFLICT (\"flashcard_id\") DO UPDATE SET \"stability\" = EXCLUDED.\"stability\", "
    "\"difficulty\" = EXCLUDED.\"difficulty\", \"last_review\" = EXCLUDED.\"last_review\", "
    "\"due\" = EXCLUDED.\"due\", \"review_count\" = EXCLUDED.\"review_count\", "
    "\"lapse_count\" = EXCLUDED.\"lapse_count\"), "
    "log AS (INSERT INTO \"review_logs\" (\"flashcard_id\", \"grade\", \"reviewed_at\", \"elapsed_days\", "
    "\"scheduled_days\", \"stability\", \"difficulty\") "
    "VALUES (?, ?, ?, ?, ?, ?::double precision, ?::double precision)) "
    "UPDATE \"article_flashcards\" SET \"tries\" = COALESCE(\"tries\", 0) + 1, "
    "\"wrong\" = COALESCE(\"wrong\", 0) + ? WHERE \"id\" = ?";

// Due counts from the index on review_states (username, due), which holds
// only live cards; new cards are the live cards (a partial index on the
// cards) less the reviewed ones. Arguments: now, day end, username, now, day
// end, username, username.
constexpr std::string_view kSelectCardCounts =
    "SELECT d.\"due_now\", d.\"due_today\", c.\"live\" - r.\"reviewed\", r.\"reviewed\" FROM "
    "(SELECT count(*) FILTER (WHERE s.\"due\" <= ?) AS \"due_now\", count(*) FILTER (WHERE s.\"due\" < ?) AS "
    "\"due_today\" FROM \"review_states\" s WHERE s.\"username\" = ? AND s.\"due\" <= GREATEST(?::timestamptz, "
    "?::timestamptz)) d, "
    "(SELECT count(*) AS \"reviewed\" FROM \"review_states\" s WHERE s.\"username\" = ?) r, "
    "(SELECT count(*) AS \"live\" FROM \"article_flashcards\" f JOIN \"articles\" a ON a.\"id\" = f.\"article_id\" "
    "WHERE a.\"username\" = ? AND a.\"deleted_at\" IS NULL AND f.\"deleted_at\" IS NULL) c";

// Reviews of the caller's live cards after each window's start; the last
// start bounds the scan. A card's reviews never predate its last one, so
// only cards last reviewed inside the widest window can have reviews in it:
// the index on review_states (username, last_review) finds them, and their
// logs come by card. Arguments: the four starts, username, the last start twice.
constexpr std::string_view kSelectReviewCounts =
    "SELECT count(*) FILTER (WHERE l.\"reviewed_at\" > ?), "
    "count(*) FILTER (WHERE l.\"reviewed_at\" > ? AND l.\"grade\" >= 2), "
    "count(*) FILTER (WHERE l.\"reviewed_at\" > ?), "
    "count(*) FILTER (WHERE l.\"reviewed_at\" > ? AND l.\"grade\" >= 2), "
    "count(*), count(*) FILTER (WHERE l.\"grade\" >= 2) "
    "FROM \"review_states\" s JOIN \"review_logs\" l ON l.\"flashcard_id\" = s.\"flashcard_id\" "
    "WHERE s.\"username\" = ? AND s.\"last_review\" > ? AND l.\"reviewed_at\" > ?";

constexpr std::array<int64_t, 3> kWindowDays = {1, 7, 30};

Error FlashcardMissing() { return Error::NotFound(models::missing::kFlashcard); }

// A card of the queue with its article's name, its state and its owner's
// schedule, read by the columns' names found once per result.
class CardReader {
  public:
    explicit CardReader(const storage::Rows& rows)
        : card_(rows), state_(rows), schedule_(rows), article_name_(rows.Column("name")) {}
    bool Complete() const {
        return card_.Complete() && state_.Complete() && schedule_.Complete() && article_name_ >= 0;
    }
    models::ReviewCard Read(const storage::Rows& rows, int row) const {
        models::ReviewCard card;
        card.flashcard = card_.Read(rows, row);
        card.article_name = std::string(rows.Text(row, article_name_));
        card.state = state_.Read(rows, row);
        return card;
    }
    Result<models::LearnerSchedule> Schedule(const storage::Rows& rows, int row) const {
        return schedule_.Read(rows, row);
    }

  private:
    detail::RecordReader<models::ArticleFlashcards> card_;
    detail::ReviewStateReader state_;
    detail::ScheduleReader schedule_;
    int article_name_;
};

Time DaysBefore(const Time& t, int64_t days) { return models::AddDays(t, -days); }

}  // namespace

ReviewRepository::ReviewRepository(storage::Handle db) : db_(std::move(db)) {}

Result<ScheduledCards> ReviewRepository::SelectDue(std::string_view username,
                                                   std::optional<uint64_t> article_id,
                                                   const Time& now,
                                                   int64_t limit) {
    if (article_id && (*article_id == 0 || *article_id > kMaxRowId)) return ScheduledCards{};
    Result<storage::Rows> rows =
        article_id
            ? db_->Exec(kSelectDueOfArticle, {username, now, *article_id, limit, username, *article_id, limit, limit})
            : db_->Exec(kSelectDue, {username, now, limit, username, limit, limit});
    if (!rows) return Fail(rows.error());
    ScheduledCards out;
    if (rows->Count() == 0) return out;
    const CardReader reader(*rows);
    if (!reader.Complete()) return Fail(detail::MissingColumn("review cards"));
    // Every row carries the same owner's parameters.
    Result<models::LearnerSchedule> schedule = reader.Schedule(*rows, 0);
    if (!schedule) return Fail(schedule.error());
    out.schedule = *schedule;
    out.cards.reserve(static_cast<std::size_t>(rows->Count()));
    for (int r = 0; r < rows->Count(); ++r) out.cards.push_back(reader.Read(*rows, r));
    return out;
}

Result<ScheduledCard> ReviewRepository::Review(std::string_view username,
                                               uint64_t flashcard_id,
                                               const DecideReview& decide) {
    if (flashcard_id == 0 || flashcard_id > kMaxRowId) return Fail(FlashcardMissing());
    models::ReviewCard card;
    models::LearnerSchedule schedule;
    Status done = db_->Transaction([&](storage::Tx& tx) -> Status {
        Result<storage::Rows> locked = tx.Exec(kLockCallersCard, {flashcard_id, username});
        if (!locked) return Fail(locked.error());
        if (locked->Count() == 0) return Fail(FlashcardMissing());
        Result<storage::Rows> read = tx.Exec(kSelectCard, {flashcard_id});
        if (!read) return Fail(read.error());
        if (read->Count() == 0) return Fail(FlashcardMissing());
        const CardReader reader(*read);
        if (!reader.Complete()) return Fail(detail::MissingColumn("review cards"));
        card = reader.Read(*read, 0);
        Result<models::LearnerSchedule> own = reader.Schedule(*read, 0);
        if (!own) return Fail(own.error());
        schedule = *own;

        Result<ReviewWrite> write = decide(card, schedule);
        if (!write) return Fail(write.error());
        const models::ReviewState& s = write->state;
        const models::ReviewLogEntry& log = write->log;
        const int64_t wrong = models::CountsAsWrong(log.grade) ? 1 : 0;
        Result<storage::Rows> written = tx.Exec(
            kWriteReview, {flashcard_id, DoubleText(s.memory.stability), DoubleText(s.memory.difficulty), s.last_review,
                           s.due, s.review_count, s.lapse_count, flashcard_id, log.grade, log.reviewed_at,
                           log.elapsed_days, log.scheduled_days, DoubleText(log.memory.stability),
                           DoubleText(log.memory.difficulty), wrong, flashcard_id});
        if (!written) return Fail(written.error());
        card.flashcard.Tries += 1;
        card.flashcard.Wrong += wrong;
        card.state = s;
        return {};
    });
    if (!done) return Fail(done.error());
    return ScheduledCard{schedule, std::move(card)};
}

Result<models::ReviewStats> ReviewRepository::SelectStats(std::string_view username,
                                                          const Time& now,
                                                          const Time& day_end) {
    std::vector<storage::Statement> statements;
    statements.push_back({kSelectCardCounts, {now, day_end, username, now, day_end, username, username}});
    statements.push_back({kSelectReviewCounts,
                          {DaysBefore(now, kWindowDays[0]), DaysBefore(now, kWindowDays[0]),
                           DaysBefore(now, kWindowDays[1]), DaysBefore(now, kWindowDays[1]), username,
                           DaysBefore(now, kWindowDays[2]), DaysBefore(now, kWindowDays[2])}});
    Result<std::vector<storage::Rows>> results = db_->Pipeline(std::move(statements));
    if (!results) return Fail(results.error());
    if (results->size() != 2) return Fail("review stats: expected 2 results, got " + std::to_string(results->size()));
    const storage::Rows& cards = (*results)[0];
    const storage::Rows& reviews = (*results)[1];
    models::ReviewStats stats;
    stats.due_now = cards.I64(0, 0);
    stats.due_today = cards.I64(0, 1);
    stats.new_cards = cards.I64(0, 2);
    stats.reviewed = cards.I64(0, 3);
    for (std::size_t i = 0; i < stats.windows.size(); ++i) {
        models::ReviewWindow& w = stats.windows[i];
        w.days = kWindowDays[i];
        w.reviews = reviews.I64(0, static_cast<int>(2 * i));
        w.recalled = reviews.I64(0, static_cast<int>(2 * i + 1));
    }
    return stats;
}

std::shared_ptr<ReviewRepository> NewReviewRepository(storage::Handle db) {
    return std::make_shared<ReviewRepository>(std::move(db));
}

std::string_view DueQueueStatement(bool of_article) { return of_article ? kSelectDueOfArticle : kSelectDue; }
std::string_view CardCountsStatement() { return kSelectCardCounts; }
std::string_view ReviewCountsStatement() { return kSelectReviewCounts; }

}  // namespace tenvar::repo
