/*
 * Reads a user's articles as flat references with one link apiece, and writes such references back
 * as new articles. Reading streams rows from one of two queries, for the whole library or a single
 * article, and hands each to the caller's visitor as views into that row. Writing cuts the input
 * into batches inside one transaction; for each batch CreateBatch inserts the articles, matches
 * the returned ids to the input by sorting them, and then inserts the links under those ids.
 */
#include "repo/library_bibtex.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "models/missing.hpp"
#include "repo/detail/pg_array.hpp"

namespace tenvar::repo {

namespace {

// Article ids come from a bigserial column: a larger id names no row.
constexpr uint64_t kMaxRowId = std::numeric_limits<int64_t>::max();

// References written per statement: two statements per batch, and a batch's
// arrays stay a small part of the body they came from.
constexpr std::size_t kImportBatch = 500;

// The caller's live articles, each with one of its links: the main one,
// else the first by id (the links reduced to one per article, then joined).
constexpr std::string_view kSelectCallersReferences =
    R"(SELECT a."id", a."name", a."authors", a."use", a."description", m."link" FROM "articles" a )"
    R"(LEFT JOIN (SELECT DISTINCT ON (l."article_id") l."article_id", l."link" FROM "article_links" l )"
    R"(JOIN "articles" o ON o."id" = l."article_id" WHERE o."username" = ? AND o."deleted_at" IS NULL )"
    R"(ORDER BY l."article_id", l."is_main" IS TRUE DESC, l."id") m ON m."article_id" = a."id" )"
    R"(WHERE a."username" = ? AND a."deleted_at" IS NULL ORDER BY a."id")";

// The same for one article.
constexpr std::string_view kSelectCallersReference =
    R"(SELECT a."id", a."name", a."authors", a."use", a."description", m."link" FROM "articles" a )"
    R"(LEFT JOIN (SELECT l."article_id", l."link" FROM "article_links" l WHERE l."article_id" = ? )"
    R"(ORDER BY l."is_main" IS TRUE DESC, l."id" LIMIT 1) m ON m."article_id" = a."id" )"
    R"(WHERE a."id" = ? AND a."username" = ? AND a."deleted_at" IS NULL)";

// Each row's id comes from the sequence as the row is inserted, in the
// order of the ordinality: sorted, the returned ids follow the input.
constexpr std::string_view kInsertArticles =
    R"(INSERT INTO "articles" ("username","parent_username","name","authors","use","description","deleted_at") )"
    R"(SELECT ?, NULL, u.n, u.a, u.s, u.d, NULL FROM unnest(?::text[], ?::text[], ?::text[], ?::text[]) )"
    R"(WITH ORDINALITY AS u(n, a, s, d, i) ORDER BY u.i RETURNING "id")";

// Needs no ordinality: each link stands beside its article id in the arrays, so the insertion
// order does not affect which article it joins.
constexpr std::string_view kInsertMainLinks =
    R"(INSERT INTO "article_links" ("article_id","is_main","link","deleted_at") )"
    R"(SELECT u.id, true, u.link, NULL FROM unnest(?::bigint[], ?::text[]) AS u(id, link))";

// One error for an id that does not exist, is deleted or belongs to another user, so a caller
// cannot tell these apart.
Error ArticleMissing() { return Error::NotFound(models::missing::kArticle); }

// Writes one batch in at most two statements. It must run inside the caller's transaction, since a
// failure on the links leaves the articles already inserted for the rollback to remove.
Status CreateBatch(storage::Tx& tx, std::string_view username, std::span<const NewReference> batch) {
    detail::ArrayLiteral names, authors, uses, descriptions;
    for (const NewReference& r : batch) {
        names.Text(r.name);
        authors.Text(r.authors);
        uses.Text(r.use);
        descriptions.Text(r.description);
    }
    Result<storage::Rows> inserted =
        tx.Exec(kInsertArticles, {username, names.Take(), authors.Take(), uses.Take(), descriptions.Take()});
    if (!inserted) return Fail(std::move(inserted.error()));
    // The loop below indexes ids by batch position, so a differing count would pair links with
    // wrong articles or read past the end.
    if (static_cast<std::size_t>(inserted->Count()) != batch.size()) {
        return Fail("insert into articles returned " + std::to_string(inserted->Count()) + " ids for " +
                    std::to_string(batch.size()) + " rows");
    }
    std::vector<uint64_t> ids;
    ids.reserve(batch.size());
    for (int r = 0; r < inserted->Count(); ++r) ids.push_back(inserted->U64(r, 0));
    // SQL does not promise the order of RETURNING rows, but ids were drawn in input order. If 42,
    // 41 and 45 come back, sorting gives 41, 42 and 45 for the first, second and third reference;
    // gaps left by other sessions do no harm.
    std::sort(ids.begin(), ids.end());

    detail::ArrayLiteral link_articles, links;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // A reference without a link adds to neither array, which keeps the two aligned, while ids
        // is still indexed by the position in the batch.
        if (!batch[i].link) continue;
        link_articles.Uint(ids[i]);
        links.Text(*batch[i].link);
    }
    if (links.size() == 0) return {};
    Result<storage::Rows> linked = tx.Exec(kInsertMainLinks, {link_articles.Take(), links.Take()});
    if (!linked) return Fail(std::move(linked.error()));
    return {};
}

}  // namespace

LibraryBibtexRepository::LibraryBibtexRepository(storage::Handle db) : DB(std::move(db)) {}

Status LibraryBibtexRepository::EachReference(std::string_view username,
                                              std::optional<uint64_t> article,
                                              const ReferenceRowVisitor& each) {
    bool found = false;
    // Called once per streamed row, which is always row 0 of what it receives. The column numbers
    // follow the select lists, so both queries must keep the same six columns in the same order.
    auto visit = [&](const storage::Rows& row) -> Status {
        found = true;
        ReferenceRow reference;
        reference.id = row.U64(0, 0);
        reference.name = row.Text(0, 1);
        reference.authors = row.Text(0, 2);
        reference.use = row.Text(0, 3);
        reference.description = row.Text(0, 4);
        // A NULL means the article has no link row to show or its link is NULL; the optional then
        // stays empty and does not become an empty text.
        if (!row.IsNull(0, 5)) reference.link = row.Text(0, 5);
        return each(reference);
    };
    // The username is bound twice, for the link subquery and for the outer query. An empty library
    // is a success here, with no visit at all.
    if (!article) return DB->Stream(kSelectCallersReferences, {username, username}, visit);
    // Answered without a query, because such a number does not fit the bigint column it would be
    // compared with.
    if (*article > kMaxRowId) return Fail(ArticleMissing());
    Status read = DB->Stream(kSelectCallersReference, {*article, *article, username}, visit);
    // Checked only after a successful read, so an error from the database or the visitor is not
    // replaced by NotFound.
    if (read && !found) return Fail(ArticleMissing());
    return read;
}

Result<int64_t> LibraryBibtexRepository::CreateReferences(std::string_view username,
                                                          std::span<const NewReference> references) {
    Status written = DB->Transaction([&](storage::Tx& tx) -> Status {
        // The last batch may be shorter: 1200 references are written as 500, 500 and 200. Batches
        // run in input order, so ids keep rising across them, and no references means no statement
        // and a result of 0.
        for (std::size_t begin = 0; begin < references.size(); begin += kImportBatch) {
            const std::span<const NewReference> batch =
                references.subspan(begin, std::min(kImportBatch, references.size() - begin));
            if (Status created = CreateBatch(tx, username, batch); !created) return created;
        }
        return {};
    });
    if (!written) return Fail(std::move(written.error()));
    return static_cast<int64_t>(references.size());
}

std::shared_ptr<LibraryBibtexRepository> NewLibraryBibtexRepository(storage::Handle db) {
    return std::make_shared<LibraryBibtexRepository>(std::move(db));
}

}  // namespace tenvar::repo
