#include "repo/library_cards.hpp"

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "repo/detail/pg_array.hpp"
#include "support/time.hpp"

namespace tenvar::repo {

namespace {

// Row ids come from bigserial columns: a larger id names no row, and sending it
// would fail as out of range instead of matching nothing.
constexpr uint64_t kMaxRowId = std::numeric_limits<int64_t>::max();

constexpr std::string_view kSelectCallersLiveArticle =
    "SELECT 1 FROM \"articles\" WHERE \"id\" = ? AND \"username\" = ? AND \"deleted_at\" IS NULL";

constexpr std::string_view kSelectCallersCards =
    "SELECT f.\"id\", a.\"name\", f.\"question\", f.\"answer\" "
    "FROM \"article_flashcards\" f JOIN \"articles\" a ON a.\"id\" = f.\"article_id\" "
    "WHERE a.\"username\" = ? AND a.\"deleted_at\" IS NULL AND f.\"deleted_at\" IS NULL "
    "ORDER BY a.\"id\", f.\"id\"";
constexpr std::string_view kSelectArticleCards =
    "SELECT f.\"id\", a.\"name\", f.\"question\", f.\"answer\" "
    "FROM \"article_flashcards\" f JOIN \"articles\" a ON a.\"id\" = f.\"article_id\" "
    "WHERE a.\"id\" = ? AND a.\"username\" = ? AND a.\"deleted_at\" IS NULL AND f.\"deleted_at\" IS NULL "
    "ORDER BY f.\"id\"";

// Taken inside the import's transaction: the shared row lock holds off a
// concurrent delete of the article until the commit.
constexpr std::string_view kLockCallersArticle =
    "SELECT 1 FROM \"articles\" WHERE \"id\" = ? AND \"username\" = ? AND \"deleted_at\" IS NULL FOR SHARE";
// Which of the named cards are live cards of the article; locked so that the
// update below changes exactly these.
constexpr std::string_view kSelectLiveCardsOfArticle =
    "SELECT \"id\" FROM \"article_flashcards\" WHERE \"article_id\" = ? AND \"deleted_at\" IS NULL "
    "AND \"id\" = ANY(?::bigint[]) FOR UPDATE";
constexpr std::string_view kUpdateCardTexts =
    "UPDATE \"article_flashcards\" AS f SET \"question\" = u.q, \"answer\" = u.a, \"updated_at\" = ? "
    "FROM unnest(?::bigint[], ?::text[], ?::text[]) AS u(id, q, a) WHERE f.\"id\" = u.id AND f.\"article_id\" = ?";
// New cards in file order, so their ids follow it.
constexpr std::string_view kInsertCards =
    "INSERT INTO \"article_flashcards\" (\"article_id\", \"answer\", \"question\", \"tries\", \"wrong\", "
    "\"deleted_at\") SELECT ?, u.a, u.q, 0, 0, NULL FROM unnest(?::text[], ?::text[]) WITH ORDINALITY AS u(q, a, n) "
    "ORDER BY u.n";

Error ArticleMissing() { return Error::NotFound(Error::Subject::kArticle); }

class libraryCardSqlRepository final : public LibraryCardRepository {
  public:
    explicit libraryCardSqlRepository(storage::Handle db) : DB(std::move(db)) {}

    Status EachCard(std::string_view username,
                    std::optional<uint64_t> article,
                    const ExportedCardVisitor& each) override {
        auto visit = [&](const storage::Rows& row) -> Status {
            ExportedCard card;
            card.id = row.U64(0, 0);
            card.deck = row.Text(0, 1);
            card.question = row.Text(0, 2);
            card.answer = row.Text(0, 3);
            return each(card);
        };
        if (!article) return DB->Stream(kSelectCallersCards, {username}, visit);
        if (*article > kMaxRowId) return Fail(ArticleMissing());
        Result<storage::Rows> found = DB->QueryRow(kSelectCallersLiveArticle, {*article, username});
        if (!found) return Fail(found.error().IsNotFound() ? ArticleMissing() : std::move(found.error()));
        return DB->Stream(kSelectArticleCards, {*article, username}, visit);
    }

    Result<ImportCounts> ImportCards(std::string_view username,
                                     uint64_t article,
                                     std::span<const ImportedCard> cards) override {
        if (article > kMaxRowId) return Fail(ArticleMissing());
        ImportCounts counts;
        Status written = DB->Transaction([&](storage::Tx& tx) -> Status {
            Result<storage::Rows> locked = tx.Exec(kLockCallersArticle, {article, username});
            if (!locked) return Fail(std::move(locked.error()));
            if (locked->Count() == 0) return Fail(ArticleMissing());

            detail::ArrayLiteral named;
            for (const ImportedCard& c : cards) {
                if (c.id && *c.id <= kMaxRowId) named.Uint(*c.id);
            }
            std::unordered_map<uint64_t, std::size_t> last_line_of;  // a card named twice takes its last texts
            if (named.size() > 0) {
                Result<storage::Rows> live = tx.Exec(kSelectLiveCardsOfArticle, {article, named.Take()});
                if (!live) return Fail(std::move(live.error()));
                for (int r = 0; r < live->Count(); ++r) last_line_of.emplace(live->U64(r, 0), 0);
                for (std::size_t i = 0; i < cards.size(); ++i) {
                    if (!cards[i].id) continue;
                    auto found = last_line_of.find(*cards[i].id);
                    if (found != last_line_of.end()) found->second = i;
                }
            }

            detail::ArrayLiteral ids, questions, answers, new_questions, new_answers;
            for (std::size_t i = 0; i < cards.size(); ++i) {
                const ImportedCard& c = cards[i];
                auto found = c.id ? last_line_of.find(*c.id) : last_line_of.end();
                if (found == last_line_of.end()) {
                    new_questions.Text(c.question);
                    new_answers.Text(c.answer);
                } else if (found->second == i) {
                    ids.Uint(*c.id);
                    questions.Text(c.question);
                    answers.Text(c.answer);
                }
            }
            counts.updated = static_cast<int64_t>(ids.size());
            counts.created = static_cast<int64_t>(new_questions.size());
            if (ids.size() > 0) {
                Result<storage::Rows> updated =
                    tx.Exec(kUpdateCardTexts, {Time::Now(), ids.Take(), questions.Take(), answers.Take(), article});
                if (!updated) return Fail(std::move(updated.error()));
            }
            if (new_questions.size() > 0) {
                Result<storage::Rows> created =
                    tx.Exec(kInsertCards, {article, new_questions.Take(), new_answers.Take()});
                if (!created) return Fail(std::move(created.error()));
            }
            return {};
        });
        if (!written) return Fail(std::move(written.error()));
        return counts;
    }

  private:
    storage::Handle DB;
};

}  // namespace

std::shared_ptr<LibraryCardRepository> NewLibraryCardRepository(storage::Handle db) {
    return std::make_shared<libraryCardSqlRepository>(std::move(db));
}

}  // namespace tenvar::repo
