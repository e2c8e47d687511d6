#include "repo/library_cards.hpp"

#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "models/missing.hpp"
#include "repo/detail/new_ids.hpp"
#include "repo/detail/pg_array.hpp"
#include "support/time.hpp"

namespace tenvar::repo {

namespace {

// Row ids come from bigserial columns: a larger id names no row, and sending it
// would fail as out of range instead of matching nothing.
constexpr uint64_t kMaxRowId = std::numeric_limits<int64_t>::max();

constexpr std::string_view kSelectCallersLiveArticle =
    "SELECT 1 FROM \"articles\" WHERE \"id\" = ? AND \"username\" = ? AND \"deleted_at\" IS NULL";

// Each card with the guid it keeps (NULL for cards made here).
constexpr std::string_view kSelectCallersCards =
    "SELECT f.\"id\", g.\"guid\", a.\"name\", f.\"question\", f.\"answer\" "
    "FROM \"article_flashcards\" f JOIN \"articles\" a ON a.\"id\" = f.\"article_id\" "
    "LEFT JOIN \"card_guids\" g ON g.\"flashcard_id\" = f.\"id\" "
    "WHERE a.\"username\" = ? AND a.\"deleted_at\" IS NULL AND f.\"deleted_at\" IS NULL "
    "ORDER BY a.\"id\", f.\"id\"";
constexpr std::string_view kSelectArticleCards =
    "SELECT f.\"id\", g.\"guid\", a.\"name\", f.\"question\", f.\"answer\" "
    "FROM \"article_flashcards\" f JOIN \"articles\" a ON a.\"id\" = f.\"article_id\" "
    "LEFT JOIN \"card_guids\" g ON g.\"flashcard_id\" = f.\"id\" "
    "WHERE a.\"id\" = ? AND a.\"username\" = ? AND a.\"deleted_at\" IS NULL AND f.\"deleted_at\" IS NULL "
    "ORDER BY f.\"id\"";

// Taken inside the import's transaction. Imports into one article take
// turns, so that two imports of one file cannot both find a guid missing and
// both make its card; a concurrent delete of the article waits for the commit.
constexpr std::string_view kLockCallersArticle =
    "SELECT 1 FROM \"articles\" WHERE \"id\" = ? AND \"username\" = ? AND \"deleted_at\" IS NULL "
    "FOR NO KEY UPDATE";
// Which of the named cards are live cards of the article; locked so that the
// update below changes exactly these.
constexpr std::string_view kSelectLiveCardsOfArticle =
    "SELECT \"id\" FROM \"article_flashcards\" WHERE \"article_id\" = ? AND \"deleted_at\" IS NULL "
    "AND \"id\" = ANY(?::bigint[]) FOR UPDATE";
// The live cards of the article that keep one of the guids, oldest first.
constexpr std::string_view kSelectKeptGuidsOfArticle =
    "SELECT g.\"guid\", f.\"id\" FROM \"card_guids\" g JOIN \"article_flashcards\" f ON f.\"id\" = "
    "g.\"flashcard_id\" WHERE f.\"article_id\" = ? AND f.\"deleted_at\" IS NULL AND g.\"guid\" = ANY(?::text[]) "
    "ORDER BY f.\"id\" FOR UPDATE OF f";
constexpr std::string_view kUpdateCardTexts =
    "UPDATE \"article_flashcards\" AS f SET \"question\" = u.q, \"answer\" = u.a, \"updated_at\" = ? "
    "FROM unnest(?::bigint[], ?::text[], ?::text[]) AS u(id, q, a) WHERE f.\"id\" = u.id AND f.\"article_id\" = ?";
// New cards under ids taken in file order, so their ids follow it.
constexpr std::string_view kInsertCards =
    "INSERT INTO \"article_flashcards\" (\"id\", \"article_id\", \"answer\", \"question\", \"tries\", "
    "\"wrong\", \"deleted_at\") SELECT u.id, ?, u.a, u.q, 0, 0, NULL "
    "FROM unnest(?::bigint[], ?::text[], ?::text[]) AS u(id, q, a) ORDER BY u.id";
constexpr std::string_view kInsertKeptGuids =
    "INSERT INTO \"card_guids\" (\"flashcard_id\", \"guid\") SELECT * FROM unnest(?::bigint[], ?::text[])";

Error ArticleMissing() { return Error::NotFound(models::missing::kArticle); }

// The card each imported card updates, none for a new one: the live card of
// the article its id-based guid names, else the oldest live card of the
// article that keeps its guid. Two lines that come to the same card are
// refused, naming both, as neither may silently undo the other.
using Target = std::optional<uint64_t>;
Result<std::vector<Target>> FindTargets(storage::Tx& tx, uint64_t article, std::span<const ImportedCard> cards) {
    std::vector<Target> targets(cards.size());
    detail::ArrayLiteral named;
    for (const ImportedCard& c : cards) {
        if (c.id && *c.id <= kMaxRowId) named.Uint(*c.id);
    }
    std::unordered_set<uint64_t> live;
    if (named.size() > 0) {
        Result<storage::Rows> found = tx.Exec(kSelectLiveCardsOfArticle, {article, named.Take()});
        if (!found) return Fail(std::move(found.error()));
        for (int r = 0; r < found->Count(); ++r) live.insert(found->U64(r, 0));
    }
    detail::ArrayLiteral guids;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const ImportedCard& c = cards[i];
        if (c.id && live.contains(*c.id)) {
            targets[i] = *c.id;
        } else if (!c.guid.empty()) {
            guids.Text(c.guid);
        }
    }
    if (guids.size() > 0) {
        Result<storage::Rows> found = tx.Exec(kSelectKeptGuidsOfArticle, {article, guids.Take()});
        if (!found) return Fail(std::move(found.error()));
        std::unordered_map<std::string_view, uint64_t> keeper;  // rows come oldest first: the first stays
        for (int r = 0; r < found->Count(); ++r) keeper.emplace(found->Text(r, 0), found->U64(r, 1));
        for (std::size_t i = 0; i < cards.size(); ++i) {
            if (targets[i] || cards[i].guid.empty()) continue;
            if (auto k = keeper.find(cards[i].guid); k != keeper.end()) targets[i] = k->second;
        }
    }
    std::unordered_map<uint64_t, std::size_t> line_of;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (!targets[i]) continue;
        auto [seen, added] = line_of.emplace(*targets[i], cards[i].line);
        if (added) continue;
        return Fail(Error::Invalid("line " + std::to_string(cards[i].line) + ": names the same card as line " +
                                   std::to_string(seen->second)));
    }
    return targets;
}

}  // namespace

LibraryCardRepository::LibraryCardRepository(storage::Handle db, Clock clock)
    : DB(std::move(db)), clock_(std::move(clock)) {}

Status LibraryCardRepository::EachCard(std::string_view username,
                                       std::optional<uint64_t> article,
                                       const ExportedCardVisitor& each) {
    auto visit = [&](const storage::Rows& row) -> Status {
        ExportedCard card;
        card.id = row.U64(0, 0);
        if (!row.IsNull(0, 1)) card.kept_guid = row.Text(0, 1);
        card.deck = row.Text(0, 2);
        card.question = row.Text(0, 3);
        card.answer = row.Text(0, 4);
        return each(card);
    };
    if (!article) return DB->Stream(kSelectCallersCards, {username}, visit);
    if (*article > kMaxRowId) return Fail(ArticleMissing());
    Result<storage::Rows> found = DB->QueryRow(kSelectCallersLiveArticle, {*article, username});
    if (!found) return Fail(found.error().IsNotFound() ? ArticleMissing() : std::move(found.error()));
    return DB->Stream(kSelectArticleCards, {*article, username}, visit);
}

Result<ImportCounts> LibraryCardRepository::ImportCards(std::string_view username,
                                                        uint64_t article,
                                                        std::span<const ImportedCard> cards) {
    if (article > kMaxRowId) return Fail(ArticleMissing());
    ImportCounts counts;
    Status written = DB->Transaction([&](storage::Tx& tx) -> Status {
        Result<storage::Rows> locked = tx.Exec(kLockCallersArticle, {article, username});
        if (!locked) return Fail(std::move(locked.error()));
        if (locked->Count() == 0) return Fail(ArticleMissing());

        Result<std::vector<Target>> targets = FindTargets(tx, article, cards);
        if (!targets) return Fail(std::move(targets.error()));

        detail::ArrayLiteral ids, questions, answers;
        std::vector<std::size_t> fresh;  // the cards that become new ones
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const std::optional<uint64_t>& target = (*targets)[i];
            if (!target) {
                fresh.push_back(i);
                continue;
            }
            ids.Uint(*target);
            questions.Text(cards[i].question);
            answers.Text(cards[i].answer);
        }
        counts.updated = static_cast<int64_t>(ids.size());
        counts.created = static_cast<int64_t>(fresh.size());
        if (ids.size() > 0) {
            Result<storage::Rows> updated =
                tx.Exec(kUpdateCardTexts, {clock_(), ids.Take(), questions.Take(), answers.Take(), article});
            if (!updated) return Fail(std::move(updated.error()));
        }
        if (fresh.empty()) return {};
        Result<std::vector<uint64_t>> new_ids = detail::NewIds(tx, detail::kNextCardIds, fresh.size());
        if (!new_ids) return Fail(std::move(new_ids.error()));
        detail::ArrayLiteral new_ids_list, new_questions, new_answers, kept_ids, kept_guids;
        for (std::size_t k = 0; k < fresh.size(); ++k) {
            const ImportedCard& c = cards[fresh[k]];
            new_ids_list.Uint((*new_ids)[k]);
            new_questions.Text(c.question);
            new_answers.Text(c.answer);
            if (c.guid.empty()) continue;
            kept_ids.Uint((*new_ids)[k]);
            kept_guids.Text(c.guid);
        }
        Result<storage::Rows> created =
            tx.Exec(kInsertCards, {article, new_ids_list.Take(), new_questions.Take(), new_answers.Take()});
        if (!created) return Fail(std::move(created.error()));
        if (kept_ids.size() > 0) {
            Result<storage::Rows> kept = tx.Exec(kInsertKeptGuids, {kept_ids.Take(), kept_guids.Take()});
            if (!kept) return Fail(std::move(kept.error()));
        }
        return {};
    });
    if (!written) return Fail(std::move(written.error()));
    return counts;
}

std::shared_ptr<LibraryCardRepository> NewLibraryCardRepository(storage::Handle db, Clock clock) {
    return std::make_shared<LibraryCardRepository>(std::move(db), std::move(clock));
}

}  // namespace tenvar::repo
