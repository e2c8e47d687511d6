/*
 * Copies one user's articles, links, quotes, cards and review history from PostgreSQL to a
 * visitor, and writes a parsed backup back as new rows. Reading opens five cursors in one
 * transaction and merges them: Walk holds a cursor's current row, KeyOf gives its place as an
 * (article, card) pair, and Drain passes on the rows matching the parent being visited. The merge
 * relies on all five being sorted alike and on parents coming in rising id order. Writing reserves
 * article and card ids first, gathers columns into array literals, one set per table, and then
 * runs one insert per non-empty set.
 */
#include "repo/library_backup.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "repo/detail/learner_schedule.hpp"
#include "repo/detail/new_ids.hpp"
#include "repo/detail/pg_array.hpp"
#include "repo/detail/record_rows.hpp"

namespace tenvar::repo {

namespace {

using detail::ArrayLiteral;
using detail::DoubleText;
using detail::LoggedEntry;
using detail::NewIds;
using detail::RecordReader;
using detail::ReviewLogReader;
using detail::ReviewStateReader;

// Every cursor reads one snapshot, so the articles, items and logs agree.
constexpr std::string_view kSnapshot = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY";

// At most one row can match, because the ON CONFLICT target of the schedule insert below needs
// username to be unique.
constexpr std::string_view kSelectSchedule =
    "SELECT \"weights\", \"retention\" FROM \"review_parameters\" WHERE \"username\" = ?";

// The five readings of a backup, each ordered by article and then by item,
// walked side by side as one merge.
constexpr std::string_view kCallersLiveArticle =
    "JOIN \"articles\" a ON a.\"id\" = x.\"article_id\" "
    "WHERE a.\"username\" = ? AND a.\"deleted_at\" IS NULL AND x.\"deleted_at\" IS NULL ";
// A cursor declared without WITH HOLD ends with its transaction, so the reading has to finish
// inside the body that declares it. This cursor leads the merge: its rising ids become the keys
// the other walks are drained with.
const std::string kDeclareArticles =
    "DECLARE backup_articles NO SCROLL CURSOR FOR SELECT \"id\", \"username\", \"parent_username\", \"name\", "
    "\"authors\", \"use\", \"description\", \"created_at\", \"updated_at\", \"deleted_at\" FROM \"articles\" "
    "WHERE \"username\" = ? AND \"deleted_at\" IS NULL ORDER BY \"id\"";
// The shared join text expects the item table under the alias x and brings one placeholder, the
// username. Items of a deleted article are left out here, so they never reach the merge without a
// parent.
const std::string kDeclareLinks =
    std::string(
        "DECLARE backup_links NO SCROLL CURSOR FOR SELECT x.\"id\", x.\"article_id\", x.\"is_main\", "
        "x.\"link\", x.\"created_at\", x.\"updated_at\", x.\"deleted_at\" FROM \"article_links\" x ")
        .append(kCallersLiveArticle)
        .append("ORDER BY x.\"article_id\", x.\"id\"");
const std::string kDeclareQuotes =
    std::string(
        "DECLARE backup_quotes NO SCROLL CURSOR FOR SELECT x.\"id\", x.\"article_id\", x.\"group_num\", "
        "x.\"priority\", x.\"fact\", x.\"created_at\", x.\"updated_at\", x.\"deleted_at\" "
        "FROM \"article_quotes\" x ")
        .append(kCallersLiveArticle)
        .append("ORDER BY x.\"article_id\", x.\"id\"");
// The left joins keep a card that has no review state or no stored guid, with NULLs in those
// columns; a plain join would drop the card from the backup. They also count on one state and one
// guid per card, as a second one would make the card appear twice.
const std::string kDeclareCards =
    std::string(
        "DECLARE backup_cards NO SCROLL CURSOR FOR SELECT x.\"id\", x.\"article_id\", x.\"answer\", "
        "x.\"question\", x.\"tries\", x.\"wrong\", x.\"created_at\", x.\"updated_at\", x.\"deleted_at\", "
        "s.\"flashcard_id\", s.\"stability\", s.\"difficulty\", s.\"last_review\", s.\"due\", "
        "s.\"review_count\", s.\"lapse_count\", g.\"guid\" FROM \"article_flashcards\" x "
        "LEFT JOIN \"review_states\" s ON s.\"flashcard_id\" = x.\"id\" "
        "LEFT JOIN \"card_guids\" g ON g.\"flashcard_id\" = x.\"id\" ")
        .append(kCallersLiveArticle)
        .append("ORDER BY x.\"article_id\", x.\"id\"");
// A log row finds its article through its card, so x is the card table and the logs of deleted
// cards are left out. Article and card come first in the order to match the cards cursor; the log
// id settles the order of two reviews with the same time.
const std::string kDeclareLogs =
    std::string(
        "DECLARE backup_logs NO SCROLL CURSOR FOR SELECT l.\"flashcard_id\", x.\"article_id\", l.\"grade\", "
        "l.\"reviewed_at\", l.\"elapsed_days\", l.\"scheduled_days\", l.\"stability\", l.\"difficulty\" "
        "FROM \"review_logs\" l JOIN \"article_flashcards\" x ON x.\"id\" = l.\"flashcard_id\" ")
        .append(kCallersLiveArticle)
        .append("ORDER BY x.\"article_id\", l.\"flashcard_id\", l.\"reviewed_at\", l.\"id\"");

// These names must stay equal to the ones written inside the DECLARE statements above, since the
// walks fetch by them.
constexpr std::string_view kArticlesCursor = "backup_articles";
constexpr std::string_view kLinksCursor = "backup_links";
constexpr std::string_view kQuotesCursor = "backup_quotes";
constexpr std::string_view kCardsCursor = "backup_cards";
constexpr std::string_view kLogsCursor = "backup_logs";

// Rows per fetch of each cursor: five of these are what a backup holds at a time.
constexpr int kFetchRows = 256;

// Each list goes in one statement, its columns as arrays; a NULL time is the
// current one.
constexpr std::string_view kInsertArticles =
    "INSERT INTO \"articles\" (\"id\", \"username\", \"parent_username\", \"name\", \"authors\", \"use\", "
    "\"description\", \"created_at\", \"updated_at\", \"deleted_at\") "
    "SELECT u.id, ?, NULL, u.name, u.authors, u.\"use\", u.description, COALESCE(u.created_at, CURRENT_TIMESTAMP), "
    "COALESCE(u.updated_at, CURRENT_TIMESTAMP), NULL "
    "FROM unnest(?::bigint[], ?::text[], ?::text[], ?::text[], ?::text[], ?::timestamptz[], ?::timestamptz[]) "
    "AS u(id, name, authors, \"use\", description, created_at, updated_at) ORDER BY u.id";
// No id is given, so the database assigns it on insert. Sorting by the ordinality makes the
// insertion follow the document, and because a backup reads links by id, their order survives a
// round trip.
constexpr std::string_view kInsertLinks =
    "INSERT INTO \"article_links\" (\"article_id\", \"is_main\", \"link\", \"created_at\", \"updated_at\", "
    "\"deleted_at\") SELECT u.article_id, u.is_main, u.link, COALESCE(u.created_at, CURRENT_TIMESTAMP), "
    "COALESCE(u.updated_at, CURRENT_TIMESTAMP), NULL "
    "FROM unnest(?::bigint[], ?::boolean[], ?::text[], ?::timestamptz[], ?::timestamptz[]) WITH ORDINALITY "
    "AS u(article_id, is_main, link, created_at, updated_at, n) ORDER BY u.n";
// Sorted by ordinality for the same reason as the links: the position in the document decides the
// order in which quotes are inserted.
constexpr std::string_view kInsertQuotes =
    "INSERT INTO \"article_quotes\" (\"article_id\", \"group_num\", \"priority\", \"fact\", \"created_at\", "
    "\"updated_at\", \"deleted_at\") SELECT u.article_id, u.group_num, u.priority, u.fact, "
    "COALESCE(u.created_at, CURRENT_TIMESTAMP), COALESCE(u.updated_at, CURRENT_TIMESTAMP), NULL "
    "FROM unnest(?::bigint[], ?::bigint[], ?::bigint[], ?::text[], ?::timestamptz[], ?::timestamptz[]) "
    "WITH ORDINALITY AS u(article_id, group_num, priority, fact, created_at, updated_at, n) ORDER BY u.n";
// The ids were reserved beforehand, so guids, states and logs can name a card without asking this
// statement for the ids it wrote.
constexpr std::string_view kInsertCards =
    "INSERT INTO \"article_flashcards\" (\"id\", \"article_id\", \"answer\", \"question\", \"tries\", \"wrong\", "
    "\"created_at\", \"updated_at\", \"deleted_at\") SELECT u.id, u.article_id, u.answer, u.question, u.tries, "
    "u.wrong, COALESCE(u.created_at, CURRENT_TIMESTAMP), COALESCE(u.updated_at, CURRENT_TIMESTAMP), NULL "
    "FROM unnest(?::bigint[], ?::bigint[], ?::text[], ?::text[], ?::bigint[], ?::bigint[], ?::timestamptz[], "
    "?::timestamptz[]) AS u(id, article_id, answer, question, tries, wrong, created_at, updated_at) ORDER BY u.id";
// SELECT * matches by position, so the arrays must stay in the order of the column list.
constexpr std::string_view kInsertCardGuids =
    "INSERT INTO \"card_guids\" (\"flashcard_id\", \"guid\") SELECT * FROM unnest(?::bigint[], ?::text[])";
// The only statement of the restore that writes review_states.
constexpr std::string_view kInsertReviewStates =
    "INSERT INTO \"review_states\" (\"flashcard_id\", \"stability\", \"difficulty\", \"last_review\", \"due\", "
    "\"review_count\", \"lapse_count\") SELECT * FROM unnest(?::bigint[], ?::double precision[], "
    "?::double precision[], ?::timestamptz[], ?::timestamptz[], ?::bigint[], ?::bigint[])";
// The only statement of the restore that writes review_logs; rows in
// document order, so a card's history keeps its order of ids too.
constexpr std::string_view kInsertReviewLogs =
    "INSERT INTO \"review_logs\" (\"flashcard_id\", \"grade\", \"reviewed_at\", \"elapsed_days\", "
    "\"scheduled_days\", \"stability\", \"difficulty\") SELECT u.flashcard_id, u.grade, u.reviewed_at, "
    "u.elapsed_days, u.scheduled_days, u.stability, u.difficulty FROM unnest(?::bigint[], ?::integer[], "
    "?::timestamptz[], ?::bigint[], ?::bigint[], ?::double precision[], ?::double precision[]) WITH ORDINALITY "
    "AS u(flashcard_id, grade, reviewed_at, elapsed_days, scheduled_days, stability, difficulty, n) ORDER BY u.n";
// A learner who already has a schedule keeps it.
constexpr std::string_view kInsertScheduleUnlessPresent =
    "INSERT INTO \"review_parameters\" (\"username\", \"weights\", \"retention\", \"updated_at\") "
    "VALUES (?, ?, ?::double precision, CURRENT_TIMESTAMP) ON CONFLICT (\"username\") DO NOTHING";

// One cursor of the merge, read a batch at a time, with the reader of its
// rows made again for each batch.
template <class Reader>
class Walk {
  public:
    // The default argument is evaluated where the Walk is constructed, so the cursor is given that
    // place and not this line.
    Walk(storage::Tx& tx, std::string_view cursor, SourceLocation loc = SourceLocation::current())
        : cursor_(tx, cursor, kFetchRows, loc), name_(cursor) {}

    // Whether there is a current row; fetches the next batch when needed.
    Result<bool> Ready() {
        // There are three outcomes: a failure, false once the cursor is exhausted, and true with a
        // row to read. The first two are passed on unchanged.
        Result<bool> ready = cursor_.Ready();
        if (!ready || !*ready) return ready;
        // A changed batch number means the rows were replaced, so the reader is rebuilt from the
        // new ones before anything is read through it. A reader that lacks one of its columns
        // fails here, before Read could use a missing position.
        if (batch_ != cursor_.batch()) {
            reader_.emplace(cursor_.rows());
            batch_ = cursor_.batch();
            if (!reader_->Complete()) return Fail(detail::MissingColumn(name_));
        }
        return true;
    }
    // The current row as its record, with what the reader gives beside it.
    auto Read() const { return reader_->Read(cursor_.rows(), cursor_.row()); }
    // Ready has to be called again after this and before the next Read, as the step may lead past
    // the end of the batch.
    void Next() { cursor_.Next(); }

  private:
    storage::BatchCursor cursor_;
    // A view, not a copy: the name passed in must outlive the walk, which holds for the constants
    // above. It is kept for the missing-column error.
    std::string_view name_;
    // Empty until the first successful Ready, because a reader can be built only from fetched
    // rows; Read dereferences it without a check.
    std::optional<Reader> reader_;
    // The number of the batch that reader_ was built for. The start value 0 must differ from the
    // number of the first fetched batch, or Ready would leave reader_ empty.
    int batch_ = 0;
};

// A card with what its row reads beside it.
struct CardRow {
    models::ArticleFlashcards card;
    std::optional<models::ReviewState> state;
    std::optional<std::string_view> kept_guid;  // lent by the cursor's current batch
};

// Joins three readings of one row into a CardRow. It offers the same Complete and Read as the
// other readers, which is what lets Walk take it as its Reader.
class CardReader {
  public:
    explicit CardReader(const storage::Rows& rows) : card_(rows), state_(rows), guid_(rows.Column("guid")) {}
    // A negative column position stands for a column that is not in the result.
    bool Complete() const { return card_.Complete() && state_.Complete() && guid_ >= 0; }
    CardRow Read(const storage::Rows& rows, int row) const {
        CardRow out{card_.Read(rows, row), state_.Read(rows, row), std::nullopt};
        // A NULL guid, which the left join gives for a card without a stored one, leaves kept_guid
        // empty, so it stays distinct from an empty text.
        if (!rows.IsNull(row, guid_)) out.kept_guid = rows.Text(row, guid_);
        return out;
    }

  private:
    RecordReader<models::ArticleFlashcards> card_;
    ReviewStateReader state_;
    int guid_;
};

// (article, card) of a row: items carry their article, log rows their card too.
template <class Row>
std::pair<uint64_t, uint64_t> KeyOf(const Row& item) {
    // The second part is 0 for links and quotes, so they are compared by article alone against a
    // key such as (7, 0).
    return {item.ArticleID, 0};
}
std::pair<uint64_t, uint64_t> KeyOf(const CardRow& row) { return {row.card.ArticleID, 0}; }
// Pairs compare by article first and card second, the same order in which the logs cursor sorts
// its rows.
std::pair<uint64_t, uint64_t> KeyOf(const LoggedEntry& row) { return {row.article_id, row.flashcard_id}; }

// Hands over the rows of `walk` that belong to `key` (in the cursor's
// order), skipping any before it.
template <class Reader, class Take>
Status Drain(Walk<Reader>& walk, std::pair<uint64_t, uint64_t> key, Take take) {
    // Keys must not fall from one call to the next on the same walk, since passed rows cannot come
    // back. With links of articles 3, 3 and 7, key (3, 0) takes two rows and stops at the third,
    // key (5, 0) returns at once, and key (7, 0) takes the third.
    for (;;) {
        Result<bool> ready = walk.Ready();
        if (!ready) return Fail(std::move(ready.error()));
        if (!*ready) return {};
        const auto row = walk.Read();
        const std::pair<uint64_t, uint64_t> at = KeyOf(row);
        // Returns without Next, so the row stays current for the later parent it belongs to.
        if (at > key) return {};
        if (at == key) {
            // The row is handed over before the walk moves on, while texts lent by the current
            // batch are still there. A failure from the visitor comes back unchanged and stops the
            // merge.
            if (Status taken = take(row); !taken) return taken;
        }
        walk.Next();
    }
}

// Adds exactly one element in either case. Leaving out a zero time would shift the later times of
// that column onto the wrong rows; the NULL is replaced by COALESCE in the insert.
void AddTime(ArrayLiteral& list, const Time& t) {
    if (t.IsZero()) {
        list.Null();
    } else {
        list.Raw(FormatRfc3339(t));
    }
}

// For statements where success alone matters: the returned rows are dropped and an error is passed
// on.
Status Run(storage::Tx& tx, std::string_view sql, std::vector<storage::Arg> args) {
    Result<storage::Rows> done = tx.Exec(sql, std::move(args));
    if (!done) return Fail(std::move(done.error()));
    return {};
}

}  // namespace

LibraryBackupRepository::LibraryBackupRepository(storage::Handle db) : DB(std::move(db)) {}

// Runs the whole reading, including the visitor's callbacks, inside one transaction. Articles
// drive the outer loop, links, quotes and cards are drained for each, and logs are drained from
// within the card callback. What the visitor has already received is not taken back when a later
// step fails.
Result<std::optional<models::LearnerSchedule>> LibraryBackupRepository::EachInBackup(std::string_view username,
                                                                                     BackupVisitor& visit) {
    // Declared outside because the transaction body can return only a Status; the lambda fills it
    // by reference.
    std::optional<models::LearnerSchedule> schedule;
    Status read = DB->Transaction([&](storage::Tx& tx) -> Status {
        // PostgreSQL accepts a change of isolation level only before the first query of a
        // transaction, so this has to stay ahead of the schedule select.
        if (Status s = Run(tx, kSnapshot, {}); !s) return s;
        Result<storage::Rows> own = tx.Exec(kSelectSchedule, {username});
        if (!own) return Fail(std::move(own.error()));
        if (own->Count() > 0) {
            Result<models::LearnerSchedule> s = detail::ScheduleReader(*own).Read(*own, 0);
            if (!s) return Fail(std::move(s.error()));
            schedule = *s;
        }
        // Each of the five statements has a single placeholder, the username, so they can share
        // one call. All must be open before the walks fetch from them.
        for (const std::string* declare :
             {&kDeclareArticles, &kDeclareLinks, &kDeclareQuotes, &kDeclareCards, &kDeclareLogs}) {
            if (Status s = Run(tx, *declare, {username}); !s) return s;
        }
        Walk<RecordReader<models::Articles>> articles(tx, kArticlesCursor);
        Walk<RecordReader<models::ArticleLinks>> links(tx, kLinksCursor);
        Walk<RecordReader<models::ArticleQuotes>> quotes(tx, kQuotesCursor);
        Walk<CardReader> cards(tx, kCardsCursor);
        Walk<ReviewLogReader> logs(tx, kLogsCursor);
        for (;;) {
            Result<bool> ready = articles.Ready();
            if (!ready) return Fail(std::move(ready.error()));
            // When the articles run out the reading is complete, as the other four cursors hold
            // rows of those same articles only.
            if (!*ready) return {};
            const models::Articles article = articles.Read();
            // Stepping on this early is possible because fetching waits for the next Ready, at the
            // top of the loop, after the article and its items were visited.
            articles.Next();
            if (Status s = visit.Article(article); !s) return s;
            const std::pair<uint64_t, uint64_t> of_article{article.ID, 0};
            // An article without links matches no row and the call succeeds, leaving the walk
            // where it was for a later article.
            Status items = Drain(links, of_article, [&](const models::ArticleLinks& l) { return visit.Link(l); });
            if (!items) return items;
            items = Drain(quotes, of_article, [&](const models::ArticleQuotes& q) { return visit.Quote(q); });
            if (!items) return items;
            items = Drain(cards, of_article, [&](const CardRow& c) -> Status {
                if (Status s = visit.Card(c.card, c.kept_guid, c.state); !s) return s;
                // The logs are drained before the cards walk moves on, so a card's entries
                // directly follow it. For article 3 with cards 10 and 12 the keys are (3, 10) and
                // then (3, 12), which rise just as the log rows do.
                return Drain(logs, {article.ID, c.card.ID},
                             [&](const LoggedEntry& e) { return visit.LogEntry(e.entry); });
            });
            if (!items) return items;
        }
    });
    if (!read) return Fail(std::move(read.error()));
    return schedule;
}

// Builds all the arrays in memory in one pass over the backup, then writes them table by table.
// Ids found in the backup are not used: new ones are assigned by position, so restoring the same
// backup twice gives two sets of articles.
Result<int64_t> LibraryBackupRepository::Restore(std::string_view username, const codec::Backup& backup) {
    Status written = DB->Transaction([&](storage::Tx& tx) -> Status {
        std::size_t card_count = 0;
        // The cards are counted over all articles because their ids are requested in a single
        // call.
        for (const codec::BackupArticle& a : backup.articles) card_count += a.cards.size();
        Result<std::vector<uint64_t>> article_ids = NewIds(tx, detail::kNextArticleIds, backup.articles.size());
        if (!article_ids) return Fail(std::move(article_ids.error()));
        Result<std::vector<uint64_t>> card_ids = NewIds(tx, detail::kNextCardIds, card_count);
        if (!card_ids) return Fail(std::move(card_ids.error()));

        // The prefix marks the table and each literal is one column. Lists with the same prefix
        // must receive one element per row: unnest fills a shorter array with NULLs at its end,
        // which would pair values with the wrong rows.
        ArrayLiteral a_id, a_name, a_authors, a_use, a_description, a_created, a_updated;
        ArrayLiteral l_article, l_main, l_link, l_created, l_updated;
        ArrayLiteral q_article, q_group, q_priority, q_fact, q_created, q_updated;
        ArrayLiteral c_id, c_article, c_answer, c_question, c_tries, c_wrong, c_created, c_updated;
        ArrayLiteral k_card, k_guid;
        ArrayLiteral s_card, s_stability, s_difficulty, s_last, s_due, s_count, s_lapses;
        ArrayLiteral g_card, g_grade, g_at, g_elapsed, g_scheduled, g_stability, g_difficulty;
        // Runs on across articles and is not reset. With 2, 0 and 3 cards in three articles, five
        // ids are reserved and the third article uses those at positions 2 to 4.
        std::size_t next_card = 0;
        for (std::size_t ai = 0; ai < backup.articles.size(); ++ai) {
            const codec::BackupArticle& ba = backup.articles[ai];
            const uint64_t article_id = (*article_ids)[ai];
            a_id.Uint(article_id);
            a_name.Text(ba.article.Name);
            a_authors.Text(ba.article.Authors);
            a_use.Text(ba.article.Use);
            a_description.Text(ba.article.Description);
            AddTime(a_created, ba.article.CreatedAt);
            AddTime(a_updated, ba.article.UpdatedAt);
            for (const models::ArticleLinks& l : ba.links) {
                l_article.Uint(article_id);
                l_main.Bool(l.IsMain);
                l_link.Text(l.Link);
                AddTime(l_created, l.CreatedAt);
                AddTime(l_updated, l.UpdatedAt);
            }
            for (const models::ArticleQuotes& q : ba.quotes) {
                q_article.Uint(article_id);
                q_group.Int(q.GroupNum);
                q_priority.Int(q.Priority);
                q_fact.Text(q.Fact);
                AddTime(q_created, q.CreatedAt);
                AddTime(q_updated, q.UpdatedAt);
            }
            for (const codec::BackupCard& bc : ba.cards) {
                const uint64_t card_id = (*card_ids)[next_card++];
                c_id.Uint(card_id);
                c_article.Uint(article_id);
                c_answer.Text(bc.card.Answer);
                c_question.Text(bc.card.Question);
                c_tries.Int(bc.card.Tries);
                c_wrong.Int(bc.card.Wrong);
                AddTime(c_created, bc.card.CreatedAt);
                AddTime(c_updated, bc.card.UpdatedAt);
                // No row is written for an empty guid, so a later backup reads this card as one
                // without a kept guid.
                if (!bc.guid.empty()) {
                    k_card.Uint(card_id);
                    k_guid.Text(bc.guid);
                }
                // A card without a state gets no row in review_states, and the left join of the
                // cards cursor reads it back the same way.
                if (bc.state) {
                    s_card.Uint(card_id);
                    s_stability.Raw(DoubleText(bc.state->memory.stability));
                    s_difficulty.Raw(DoubleText(bc.state->memory.difficulty));
                    s_last.Raw(FormatRfc3339(bc.state->last_review));
                    s_due.Raw(FormatRfc3339(bc.state->due));
                    s_count.Int(bc.state->review_count);
                    s_lapses.Int(bc.state->lapse_count);
                }
                // The entries are added in document order, which the ordinality in the insert then
                // preserves.
                for (const models::ReviewLogEntry& e : bc.log) {
                    g_card.Uint(card_id);
                    g_grade.Int(e.grade);
                    g_at.Raw(FormatRfc3339(e.reviewed_at));
                    g_elapsed.Int(e.elapsed_days);
                    g_scheduled.Int(e.scheduled_days);
                    g_stability.Raw(DoubleText(e.memory.stability));
                    g_difficulty.Raw(DoubleText(e.memory.difficulty));
                }
            }
        }
        const std::string user(username);
        // Articles go first and cards before their guids, states and logs, so a row is in place
        // before others name its id. An empty list skips its statement, and a failure in any of
        // them ends the body before the next.
        if (a_id.size() > 0) {
            Status s = Run(tx, kInsertArticles,
                           {user, a_id.Take(), a_name.Take(), a_authors.Take(), a_use.Take(), a_description.Take(),
                            a_created.Take(), a_updated.Take()});
            if (!s) return s;
        }
        if (l_article.size() > 0) {
            Status s = Run(tx, kInsertLinks,
                           {l_article.Take(), l_main.Take(), l_link.Take(), l_created.Take(), l_updated.Take()});
            if (!s) return s;
        }
        if (q_article.size() > 0) {
            Status s = Run(tx, kInsertQuotes,
                           {q_article.Take(), q_group.Take(), q_priority.Take(), q_fact.Take(), q_created.Take(),
                            q_updated.Take()});
            if (!s) return s;
        }
        if (c_id.size() > 0) {
            Status s = Run(tx, kInsertCards,
                           {c_id.Take(), c_article.Take(), c_answer.Take(), c_question.Take(), c_tries.Take(),
                            c_wrong.Take(), c_created.Take(), c_updated.Take()});
            if (!s) return s;
        }
        if (k_card.size() > 0) {
            if (Status s = Run(tx, kInsertCardGuids, {k_card.Take(), k_guid.Take()}); !s) return s;
        }
        if (s_card.size() > 0) {
            Status s = Run(tx, kInsertReviewStates,
                           {s_card.Take(), s_stability.Take(), s_difficulty.Take(), s_last.Take(), s_due.Take(),
                            s_count.Take(), s_lapses.Take()});
            if (!s) return s;
        }
        if (g_card.size() > 0) {
            Status s = Run(tx, kInsertReviewLogs,
                           {g_card.Take(), g_grade.Take(), g_at.Take(), g_elapsed.Take(), g_scheduled.Take(),
                            g_stability.Take(), g_difficulty.Take()});
            if (!s) return s;
        }
        // A schedule with neither part set writes no row. With one part set, the other is passed
        // as an empty optional, and an existing row for the user is left untouched without an
        // error.
        if (backup.schedule && (backup.schedule->weights || backup.schedule->retention)) {
            std::optional<std::string> weights, retention;
            if (backup.schedule->weights) weights = detail::NumberList(*backup.schedule->weights);
            if (backup.schedule->retention) retention = DoubleText(*backup.schedule->retention);
            if (Status s = Run(tx, kInsertScheduleUnlessPresent, {user, weights, retention}); !s) return s;
        }
        return {};
    });
    if (!written) return Fail(std::move(written.error()));
    // Counts the articles in the backup, which equals the number written because the transaction
    // succeeded as a whole; an empty backup gives 0.
    return static_cast<int64_t>(backup.articles.size());
}

std::shared_ptr<LibraryBackupRepository> NewLibraryBackupRepository(storage::Handle db) {
    return std::make_shared<LibraryBackupRepository>(std::move(db));
}

}  // namespace tenvar::repo
