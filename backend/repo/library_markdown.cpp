#include "repo/library_markdown.hpp"

#include <limits>
#include <string>
#include <utility>

#include "models/missing.hpp"

namespace tenvar::repo {

namespace {

// Article ids come from a bigserial column: a larger id names no row.
constexpr uint64_t kMaxRowId = std::numeric_limits<int64_t>::max();

// The four kinds of row of one reading, tagged by the second column; the
// order of the tags is the order within an article.
enum Kind : int64_t { kArticleRow = 0, kLinkRow = 1, kQuoteRow = 2, kCardRow = 3 };

// Each branch reads the caller's live articles (and their live items); the
// one-article reading adds the article's id to every branch. A NULL group,
// priority or main flag reads as the app reads it: 0, 0, not main.
constexpr std::string_view kArticles =
    R"(SELECT a."id", 0::bigint, 0::bigint, 0::bigint, a."id", a."name", a."authors", a."use", a."description", )"
    R"(a."created_at", a."updated_at" FROM "articles" a WHERE a."username" = ? AND a."deleted_at" IS NULL)";
constexpr std::string_view kLinks =
    R"( UNION ALL SELECT a."id", 1, CASE WHEN x."is_main" IS TRUE THEN 0 ELSE 1 END, 0, x."id", x."link", )"
    R"(NULL, NULL, NULL, NULL, NULL FROM "article_links" x JOIN "articles" a ON a."id" = x."article_id" )"
    R"(WHERE a."username" = ? AND a."deleted_at" IS NULL AND x."deleted_at" IS NULL)";
constexpr std::string_view kQuotes =
    R"( UNION ALL SELECT a."id", 2, COALESCE(x."group_num", 0), COALESCE(x."priority", 0), x."id", x."fact", )"
    R"(NULL, NULL, NULL, NULL, NULL FROM "article_quotes" x JOIN "articles" a ON a."id" = x."article_id" )"
    R"(WHERE a."username" = ? AND a."deleted_at" IS NULL AND x."deleted_at" IS NULL)";
constexpr std::string_view kCards =
    R"( UNION ALL SELECT a."id", 3, 0, 0, x."id", x."question", x."answer", NULL, NULL, NULL, NULL )"
    R"(FROM "article_flashcards" x JOIN "articles" a ON a."id" = x."article_id" )"
    R"(WHERE a."username" = ? AND a."deleted_at" IS NULL AND x."deleted_at" IS NULL)";
constexpr std::string_view kOneArticle = R"( AND a."id" = ?)";
constexpr std::string_view kInOrder = " ORDER BY 1, 2, 3, 4, 5";

const std::string kSelectCallersNotes =
    std::string(kArticles).append(kLinks).append(kQuotes).append(kCards).append(kInOrder);
const std::string kSelectCallersNote = std::string(kArticles)
                                           .append(kOneArticle)
                                           .append(kLinks)
                                           .append(kOneArticle)
                                           .append(kQuotes)
                                           .append(kOneArticle)
                                           .append(kCards)
                                           .append(kOneArticle)
                                           .append(kInOrder);

Error ArticleMissing() { return Error::NotFound(models::missing::kArticle); }

Status VisitRow(const storage::Rows& row, NoteVisitor& visit) {
    switch (row.I64(0, 1)) {
        case kArticleRow: {
            NoteArticle a;
            a.id = row.U64(0, 0);
            a.name = row.Text(0, 5);
            a.authors = row.Text(0, 6);
            a.use = row.Text(0, 7);
            a.description = row.Text(0, 8);
            a.created_at = row.TimeAt(0, 9);
            a.updated_at = row.TimeAt(0, 10);
            return visit.Article(a);
        }
        case kLinkRow:
            return visit.Link(row.Text(0, 5));
        case kQuoteRow:
            return visit.Quote(row.I64(0, 2), row.Text(0, 5));
        case kCardRow:
            return visit.Card(row.Text(0, 5), row.Text(0, 6));
        default:
            return Fail("notes reading returned a row of unknown kind " + std::to_string(row.I64(0, 1)));
    }
}

}  // namespace

LibraryNoteRepository::LibraryNoteRepository(storage::Handle db) : DB(std::move(db)) {}

Status LibraryNoteRepository::EachNote(std::string_view username, std::optional<uint64_t> article, NoteVisitor& visit) {
    bool found = false;
    auto each = [&](const storage::Rows& row) -> Status {
        found = true;
        return VisitRow(row, visit);
    };
    if (!article) return DB->Stream(kSelectCallersNotes, {username, username, username, username}, each);
    if (*article > kMaxRowId) return Fail(ArticleMissing());
    // The article's own row comes first, so a missing article is known
    // before anything has been visited.
    Status read = DB->Stream(kSelectCallersNote,
                             {username, *article, username, *article, username, *article, username, *article}, each);
    if (read && !found) return Fail(ArticleMissing());
    return read;
}

std::shared_ptr<LibraryNoteRepository> NewLibraryNoteRepository(storage::Handle db) {
    return std::make_shared<LibraryNoteRepository>(std::move(db));
}

}  // namespace tenvar::repo
