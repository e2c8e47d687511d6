#include "repo/library_backup.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "repo/detail/learner_schedule.hpp"
#include "repo/detail/new_ids.hpp"
#include "repo/detail/pg_array.hpp"

namespace tenvar::repo {

namespace {

using detail::ArrayLiteral;
using detail::DoubleAt;
using detail::DoubleText;
using detail::NewIds;

// Every cursor reads one snapshot, so the articles, items and logs agree.
constexpr std::string_view kSnapshot = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY";

constexpr std::string_view kSelectSchedule =
    "SELECT \"weights\", \"retention\" FROM \"review_parameters\" WHERE \"username\" = ?";

// The five readings of a backup, each ordered by article and then by item,
// walked side by side as one merge.
constexpr std::string_view kCallersLiveArticle =
    "JOIN \"articles\" a ON a.\"id\" = x.\"article_id\" "
    "WHERE a.\"username\" = ? AND a.\"deleted_at\" IS NULL AND x.\"deleted_at\" IS NULL ";
const std::string kDeclareArticles =
    "DECLARE backup_articles NO SCROLL CURSOR FOR SELECT \"id\", \"username\", \"parent_username\", \"name\", "
    "\"authors\", \"use\", \"description\", \"created_at\", \"updated_at\", \"deleted_at\" FROM \"articles\" "
    "WHERE \"username\" = ? AND \"deleted_at\" IS NULL ORDER BY \"id\"";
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
const std::string kDeclareLogs =
    std::string(
        "DECLARE backup_logs NO SCROLL CURSOR FOR SELECT l.\"flashcard_id\", x.\"article_id\", l.\"grade\", "
        "l.\"reviewed_at\", l.\"elapsed_days\", l.\"scheduled_days\", l.\"stability\", l.\"difficulty\" "
        "FROM \"review_logs\" l JOIN \"article_flashcards\" x ON x.\"id\" = l.\"flashcard_id\" ")
        .append(kCallersLiveArticle)
        .append("ORDER BY x.\"article_id\", l.\"flashcard_id\", l.\"reviewed_at\", l.\"id\"");

// Rows per fetch of each cursor: five of these are what a backup holds at a time.
constexpr int kFetchRows = 256;
const std::string kFetchArticles = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM backup_articles";
const std::string kFetchLinks = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM backup_links";
const std::string kFetchQuotes = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM backup_quotes";
const std::string kFetchCards = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM backup_cards";
const std::string kFetchLogs = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM backup_logs";

// Each list goes in one statement, its columns as arrays; a NULL time is the
// current one.
constexpr std::string_view kInsertArticles =
    "INSERT INTO \"articles\" (\"id\", \"username\", \"parent_username\", \"name\", \"authors\", \"use\", "
    "\"description\", \"created_at\", \"updated_at\", \"deleted_at\") "
    "SELECT u.id, ?, NULL, u.name, u.authors, u.\"use\", u.description, COALESCE(u.created_at, CURRENT_TIMESTAMP), "
    "COALESCE(u.updated_at, CURRENT_TIMESTAMP), NULL "
    "FROM unnest(?::bigint[], ?::text[], ?::text[], ?::text[], ?::text[], ?::timestamptz[], ?::timestamptz[]) "
    "AS u(id, name, authors, \"use\", description, created_at, updated_at) ORDER BY u.id";
constexpr std::string_view kInsertLinks =
    "INSERT INTO \"article_links\" (\"article_id\", \"is_main\", \"link\", \"created_at\", \"updated_at\", "
    "\"deleted_at\") SELECT u.article_id, u.is_main, u.link, COALESCE(u.created_at, CURRENT_TIMESTAMP), "
    "COALESCE(u.updated_at, CURRENT_TIMESTAMP), NULL "
    "FROM unnest(?::bigint[], ?::boolean[], ?::text[], ?::timestamptz[], ?::timestamptz[]) WITH ORDINALITY "
    "AS u(article_id, is_main, link, created_at, updated_at, n) ORDER BY u.n";
constexpr std::string_view kInsertQuotes =
    "INSERT INTO \"article_quotes\" (\"article_id\", \"group_num\", \"priority\", \"fact\", \"created_at\", "
    "\"updated_at\", \"deleted_at\") SELECT u.article_id, u.group_num, u.priority, u.fact, "
    "COALESCE(u.created_at, CURRENT_TIMESTAMP), COALESCE(u.updated_at, CURRENT_TIMESTAMP), NULL "
    "FROM unnest(?::bigint[], ?::bigint[], ?::bigint[], ?::text[], ?::timestamptz[], ?::timestamptz[]) "
    "WITH ORDINALITY AS u(article_id, group_num, priority, fact, created_at, updated_at, n) ORDER BY u.n";
constexpr std::string_view kInsertCards =
    "INSERT INTO \"article_flashcards\" (\"id\", \"article_id\", \"answer\", \"question\", \"tries\", \"wrong\", "
    "\"created_at\", \"updated_at\", \"deleted_at\") SELECT u.id, u.article_id, u.answer, u.question, u.tries, "
    "u.wrong, COALESCE(u.created_at, CURRENT_TIMESTAMP), COALESCE(u.updated_at, CURRENT_TIMESTAMP), NULL "
    "FROM unnest(?::bigint[], ?::bigint[], ?::text[], ?::text[], ?::bigint[], ?::bigint[], ?::timestamptz[], "
    "?::timestamptz[]) AS u(id, article_id, answer, question, tries, wrong, created_at, updated_at) ORDER BY u.id";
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

// One cursor of the merge: its current row, fetched a batch at a time.
class Cursor {
  public:
    Cursor(storage::Tx& tx, std::string_view fetch) : tx_(tx), fetch_(fetch) {}

    // Whether there is a current row; fetches the next batch when needed.
    Result<bool> Ready() {
        if (row_ < rows_.Count()) return true;
        if (done_) return false;
        Result<storage::Rows> batch = tx_.Exec(fetch_);
        if (!batch) return Fail(std::move(batch.error()));
        rows_ = std::move(*batch);
        row_ = 0;
        done_ = rows_.Count() < kFetchRows;
        return rows_.Count() > 0;
    }
    const storage::Rows& rows() const { return rows_; }
    int row() const { return row_; }
    void Next() { ++row_; }

  private:
    storage::Tx& tx_;
    std::string_view fetch_;
    storage::Rows rows_;
    int row_ = 0;
    bool done_ = false;
};

models::Articles ReadArticle(const storage::Rows& r, int i) {
    models::Articles a;
    a.ID = r.U64(i, 0);
    a.Username = r.Text(i, 1);
    a.ParentUsername = r.OptText(i, 2);
    a.Name = r.Text(i, 3);
    a.Authors = r.Text(i, 4);
    a.Use = r.Text(i, 5);
    a.Description = r.Text(i, 6);
    a.CreatedAt = r.TimeAt(i, 7);
    a.UpdatedAt = r.TimeAt(i, 8);
    a.DeletedAt = r.OptTime(i, 9);
    return a;
}

models::ArticleLinks ReadLink(const storage::Rows& r, int i) {
    models::ArticleLinks l;
    l.ID = r.U64(i, 0);
    l.ArticleID = r.U64(i, 1);
    l.IsMain = r.Bool(i, 2);
    l.Link = r.Text(i, 3);
    l.CreatedAt = r.TimeAt(i, 4);
    l.UpdatedAt = r.TimeAt(i, 5);
    l.DeletedAt = r.OptTime(i, 6);
    return l;
}

models::ArticleQuotes ReadQuote(const storage::Rows& r, int i) {
    models::ArticleQuotes q;
    q.ID = r.U64(i, 0);
    q.ArticleID = r.U64(i, 1);
    q.GroupNum = r.I64(i, 2);
    q.Priority = r.I64(i, 3);
    q.Fact = r.Text(i, 4);
    q.CreatedAt = r.TimeAt(i, 5);
    q.UpdatedAt = r.TimeAt(i, 6);
    q.DeletedAt = r.OptTime(i, 7);
    return q;
}

models::ArticleFlashcards ReadCard(const storage::Rows& r, int i, std::optional<models::ReviewState>& state) {
    models::ArticleFlashcards f;
    f.ID = r.U64(i, 0);
    f.ArticleID = r.U64(i, 1);
    f.Answer = r.Text(i, 2);
    f.Question = r.Text(i, 3);
    f.Tries = r.I64(i, 4);
    f.Wrong = r.I64(i, 5);
    f.CreatedAt = r.TimeAt(i, 6);
    f.UpdatedAt = r.TimeAt(i, 7);
    f.DeletedAt = r.OptTime(i, 8);
    state.reset();
    if (!r.IsNull(i, 9)) {
        models::ReviewState s;
        s.memory.stability = DoubleAt(r, i, 10);
        s.memory.difficulty = DoubleAt(r, i, 11);
        s.last_review = r.TimeAt(i, 12);
        s.due = r.TimeAt(i, 13);
        s.review_count = r.I64(i, 14);
        s.lapse_count = r.I64(i, 15);
        state = s;
    }
    return f;
}

models::ReviewLogEntry ReadLogEntry(const storage::Rows& r, int i) {
    models::ReviewLogEntry e;
    e.grade = static_cast<int>(r.I64(i, 2));
    e.reviewed_at = r.TimeAt(i, 3);
    e.elapsed_days = r.I64(i, 4);
    e.scheduled_days = r.I64(i, 5);
    e.memory.stability = DoubleAt(r, i, 6);
    e.memory.difficulty = DoubleAt(r, i, 7);
    return e;
}

// Hands over the rows of `cursor` that belong to `key` (its first two
// columns compared with `key`, in the cursor's order), skipping any before it.
template <class Take>
Status Drain(Cursor& cursor, std::pair<uint64_t, uint64_t> key, bool two_columns, Take take) {
    for (;;) {
        Result<bool> ready = cursor.Ready();
        if (!ready) return Fail(std::move(ready.error()));
        if (!*ready) return {};
        const storage::Rows& r = cursor.rows();
        const int i = cursor.row();
        // Items carry their article in column 1; logs carry (card, article) in columns 0 and 1.
        std::pair<uint64_t, uint64_t> at =
            two_columns ? std::make_pair(r.U64(i, 1), r.U64(i, 0)) : std::make_pair(r.U64(i, 1), uint64_t{0});
        if (at > key) return {};
        if (at == key) {
            if (Status taken = take(r, i); !taken) return taken;
        }
        cursor.Next();
    }
}

void AddTime(ArrayLiteral& list, const Time& t) {
    if (t.IsZero()) {
        list.Null();
    } else {
        list.Raw(FormatRfc3339(t));
    }
}

Status Run(storage::Tx& tx, std::string_view sql, std::vector<storage::Arg> args) {
    Result<storage::Rows> done = tx.Exec(sql, std::move(args));
    if (!done) return Fail(std::move(done.error()));
    return {};
}

class libraryBackupSqlRepository final : public LibraryBackupRepository {
  public:
    explicit libraryBackupSqlRepository(storage::Handle db) : DB(std::move(db)) {}

    Result<std::optional<models::LearnerSchedule>> EachInBackup(std::string_view username,
                                                                BackupVisitor& visit) override {
        std::optional<models::LearnerSchedule> schedule;
        Status read = DB->Transaction([&](storage::Tx& tx) -> Status {
            if (Status s = Run(tx, kSnapshot, {}); !s) return s;
            Result<storage::Rows> own = tx.Exec(kSelectSchedule, {username});
            if (!own) return Fail(std::move(own.error()));
            if (own->Count() > 0) {
                Result<models::LearnerSchedule> s = detail::ReadSchedule(*own, 0, 0, 1);
                if (!s) return Fail(std::move(s.error()));
                schedule = *s;
            }
            for (const std::string* declare :
                 {&kDeclareArticles, &kDeclareLinks, &kDeclareQuotes, &kDeclareCards, &kDeclareLogs}) {
                if (Status s = Run(tx, *declare, {username}); !s) return s;
            }
            Cursor articles(tx, kFetchArticles), links(tx, kFetchLinks), quotes(tx, kFetchQuotes),
                cards(tx, kFetchCards), logs(tx, kFetchLogs);
            for (;;) {
                Result<bool> ready = articles.Ready();
                if (!ready) return Fail(std::move(ready.error()));
                if (!*ready) return {};
                const models::Articles article = ReadArticle(articles.rows(), articles.row());
                articles.Next();
                if (Status s = visit.Article(article); !s) return s;
                const std::pair<uint64_t, uint64_t> of_article{article.ID, 0};
                Status items = Drain(links, of_article, false,
                                     [&](const storage::Rows& r, int i) { return visit.Link(ReadLink(r, i)); });
                if (!items) return items;
                items = Drain(quotes, of_article, false,
                              [&](const storage::Rows& r, int i) { return visit.Quote(ReadQuote(r, i)); });
                if (!items) return items;
                std::optional<models::ReviewState> state;
                items = Drain(cards, of_article, false, [&](const storage::Rows& r, int i) -> Status {
                    const models::ArticleFlashcards card = ReadCard(r, i, state);
                    std::optional<std::string_view> kept_guid;
                    if (!r.IsNull(i, 16)) kept_guid = r.Text(i, 16);
                    if (Status s = visit.Card(card, kept_guid, state); !s) return s;
                    return Drain(logs, {article.ID, card.ID}, true,
                                 [&](const storage::Rows& lr, int li) { return visit.LogEntry(ReadLogEntry(lr, li)); });
                });
                if (!items) return items;
            }
        });
        if (!read) return Fail(std::move(read.error()));
        return schedule;
    }

    Result<int64_t> Restore(std::string_view username, const codec::Backup& backup) override {
        Status written = DB->Transaction([&](storage::Tx& tx) -> Status {
            std::size_t card_count = 0;
            for (const codec::BackupArticle& a : backup.articles) card_count += a.cards.size();
            Result<std::vector<uint64_t>> article_ids = NewIds(tx, detail::kNextArticleIds, backup.articles.size());
            if (!article_ids) return Fail(std::move(article_ids.error()));
            Result<std::vector<uint64_t>> card_ids = NewIds(tx, detail::kNextCardIds, card_count);
            if (!card_ids) return Fail(std::move(card_ids.error()));

            ArrayLiteral a_id, a_name, a_authors, a_use, a_description, a_created, a_updated;
            ArrayLiteral l_article, l_main, l_link, l_created, l_updated;
            ArrayLiteral q_article, q_group, q_priority, q_fact, q_created, q_updated;
            ArrayLiteral c_id, c_article, c_answer, c_question, c_tries, c_wrong, c_created, c_updated;
            ArrayLiteral k_card, k_guid;
            ArrayLiteral s_card, s_stability, s_difficulty, s_last, s_due, s_count, s_lapses;
            ArrayLiteral g_card, g_grade, g_at, g_elapsed, g_scheduled, g_stability, g_difficulty;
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
                    if (!bc.guid.empty()) {
                        k_card.Uint(card_id);
                        k_guid.Text(bc.guid);
                    }
                    if (bc.state) {
                        s_card.Uint(card_id);
                        s_stability.Raw(DoubleText(bc.state->memory.stability));
                        s_difficulty.Raw(DoubleText(bc.state->memory.difficulty));
                        s_last.Raw(FormatRfc3339(bc.state->last_review));
                        s_due.Raw(FormatRfc3339(bc.state->due));
                        s_count.Int(bc.state->review_count);
                        s_lapses.Int(bc.state->lapse_count);
                    }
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
            if (backup.schedule && (backup.schedule->weights || backup.schedule->retention)) {
                std::optional<std::string> weights, retention;
                if (backup.schedule->weights) weights = detail::NumberList(*backup.schedule->weights);
                if (backup.schedule->retention) retention = DoubleText(*backup.schedule->retention);
                if (Status s = Run(tx, kInsertScheduleUnlessPresent, {user, weights, retention}); !s) return s;
            }
            return {};
        });
        if (!written) return Fail(std::move(written.error()));
        return static_cast<int64_t>(backup.articles.size());
    }

  private:
    storage::Handle DB;
};

}  // namespace

std::shared_ptr<LibraryBackupRepository> NewLibraryBackupRepository(storage::Handle db) {
    return std::make_shared<libraryBackupSqlRepository>(std::move(db));
}

}  // namespace tenvar::repo
