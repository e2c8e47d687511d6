#include "repo/article.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "models/console_lines.hpp"

namespace tenvar::repo {

namespace {

// Article ids come from a bigserial column: a larger id names no row, and
// sending it would fail as out of range instead of matching nothing.
constexpr uint64_t kMaxRowId = std::numeric_limits<int64_t>::max();

// The only names SelectByField places into SQL text.
constexpr std::string_view kArticleColumns[] = {"id",  "username",    "parent_username", "name",       "authors",
                                                "use", "description", "created_at",      "updated_at", "deleted_at"};

constexpr std::string_view kSelectLiveArticlesWherePrefix = R"(SELECT * FROM "articles" WHERE ")";
constexpr std::string_view kSelectLiveArticlesWhereSuffix = R"(" = ? AND "deleted_at" IS NULL)";

// The item queries of one batch of a listing, sent in this order. The ids
// travel as one array value, so the statement text is the same for any count.
constexpr std::string_view kSelectFlashcardsOf =
    R"(SELECT * FROM "article_flashcards" WHERE "article_id" = ANY(?::bigint[]))";
constexpr std::string_view kSelectLinksOf = R"(SELECT * FROM "article_links" WHERE "article_id" = ANY(?::bigint[]))";
constexpr std::string_view kSelectQuotesOf = R"(SELECT * FROM "article_quotes" WHERE "article_id" = ANY(?::bigint[]))";

constexpr std::string_view kInsertArticle =
    R"(INSERT INTO "articles" ("username","parent_username","name","authors","use","description","deleted_at") )"
    R"(VALUES (?,?,?,?,?,?,?) RETURNING "id","created_at","updated_at")";

constexpr std::string_view kUpdateOwnLiveArticle =
    R"(UPDATE "articles" SET "name"=?,"authors"=?,"use"=?,"description"=?,"updated_at"=? )"
    R"(WHERE "id" = ? AND "username" = ? AND "deleted_at" IS NULL)";

constexpr std::string_view kSoftDeleteOwnLiveArticle =
    R"(UPDATE "articles" SET "deleted_at"=?,"updated_at"=? WHERE "id" = ? AND "username" = ? AND "deleted_at" IS NULL)";

// Deleted articles are left out so they stop showing in everyone's search.
constexpr std::string_view kSelectLiveArticlesNameLike =
    R"(SELECT * FROM "articles" WHERE "name" LIKE ? AND "deleted_at" IS NULL)";

// Articles of a listing read per round trip.
constexpr std::size_t kListingBatch = 256;

// A listing of up to this many articles and this much text is held from its
// first query: two round trips in all, where batches through a cursor would
// take a dozen. Both bounds keep what a listing holds near what one round of
// a longer listing holds.
constexpr std::size_t kHeldArticles = 2048;
constexpr std::size_t kHeldBytes = std::size_t{2} << 20;

// A longer listing's first query is read to its end up to this many rows, so
// its connection stays usable: stopping it early costs the connection, and
// opening another (authentication, a cold backend) costs more than reading
// this many more rows. Past it the query is stopped all the same.
constexpr std::size_t kDrainedRows = 8192;

// The items of a longer listing are read for this many articles at a time
// (several batches), or for fewer once their text reaches kItemRoundBytes:
// what a listing holds at a time is one round of articles and their items.
constexpr std::size_t kItemRoundArticles = 1024;
constexpr std::size_t kItemRoundBytes = std::size_t{2} << 20;

// A page of a listing: the articles above a key, in the order of the key.
// One row more than asked tells whether more remain.
constexpr std::string_view kAboveKey = R"( AND "id" > ?)";
constexpr std::string_view kInKeyOrder = R"( ORDER BY "id" LIMIT ?)";

// Column positions of one result, looked up once per result; -1 when absent.
struct Columns {
    Columns(const storage::Rows& rows, std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) at.push_back(rows.Column(name));
    }
    bool Complete() const { return std::find(at.begin(), at.end(), -1) == at.end(); }
    std::vector<int> at;
};

// A table that lost a column the records need is an error, not a crash.
Error MissingColumn(std::string_view table) { return Error{"unexpected columns in " + std::string(table)}; }

Columns ArticleColumns(const storage::Rows& rows) {
    return Columns(rows, {"id", "username", "parent_username", "name", "authors", "use", "description", "created_at",
                          "updated_at", "deleted_at"});
}

models::Articles ReadArticle(const storage::Rows& rows, const Columns& c, int r) {
    models::Articles a;
    a.ID = rows.U64(r, c.at[0]);
    a.Username = rows.Text(r, c.at[1]);
    a.ParentUsername = rows.OptText(r, c.at[2]);
    a.Name = rows.Text(r, c.at[3]);
    a.Authors = rows.Text(r, c.at[4]);
    a.Use = rows.Text(r, c.at[5]);
    a.Description = rows.Text(r, c.at[6]);
    a.CreatedAt = rows.TimeAt(r, c.at[7]);
    a.UpdatedAt = rows.TimeAt(r, c.at[8]);
    a.DeletedAt = rows.OptTime(r, c.at[9]);
    return a;
}

Result<std::vector<models::Articles>> ReadArticles(const storage::Rows& rows) {
    const Columns c = ArticleColumns(rows);
    if (!c.Complete()) return Fail(MissingColumn("articles"));
    std::vector<models::Articles> articles;
    articles.reserve(static_cast<std::size_t>(rows.Count()));
    for (int r = 0; r < rows.Count(); ++r) articles.push_back(ReadArticle(rows, c, r));
    return articles;
}

models::ArticleFlashcards ReadFlashcard(const storage::Rows& rows, const Columns& c, int r) {
    models::ArticleFlashcards f;
    f.ID = rows.U64(r, c.at[0]);
    f.ArticleID = rows.U64(r, c.at[1]);
    f.Answer = rows.Text(r, c.at[2]);
    f.Question = rows.Text(r, c.at[3]);
    f.Tries = rows.I64(r, c.at[4]);
    f.Wrong = rows.I64(r, c.at[5]);
    f.CreatedAt = rows.TimeAt(r, c.at[6]);
    f.UpdatedAt = rows.TimeAt(r, c.at[7]);
    f.DeletedAt = rows.OptTime(r, c.at[8]);
    return f;
}

models::ArticleLinks ReadLink(const storage::Rows& rows, const Columns& c, int r) {
    models::ArticleLinks l;
    l.ID = rows.U64(r, c.at[0]);
    l.ArticleID = rows.U64(r, c.at[1]);
    l.IsMain = rows.Bool(r, c.at[2]);
    l.Link = rows.Text(r, c.at[3]);
    l.CreatedAt = rows.TimeAt(r, c.at[4]);
    l.UpdatedAt = rows.TimeAt(r, c.at[5]);
    l.DeletedAt = rows.OptTime(r, c.at[6]);
    return l;
}

models::ArticleQuotes ReadQuote(const storage::Rows& rows, const Columns& c, int r) {
    models::ArticleQuotes q;
    q.ID = rows.U64(r, c.at[0]);
    q.ArticleID = rows.U64(r, c.at[1]);
    q.GroupNum = rows.I64(r, c.at[2]);
    q.Priority = rows.I64(r, c.at[3]);
    q.Fact = rows.Text(r, c.at[4]);
    q.CreatedAt = rows.TimeAt(r, c.at[5]);
    q.UpdatedAt = rows.TimeAt(r, c.at[6]);
    q.DeletedAt = rows.OptTime(r, c.at[7]);
    return q;
}

// Appends each item row to the list of its article, in the order of the rows.
template <class Item, class Read>
Status AttachItems(const storage::Rows& rows,
                   std::string_view table,
                   std::initializer_list<std::string_view> columns,
                   Read read,
                   const std::unordered_map<uint64_t, std::size_t>& index_of,
                   std::vector<models::Articles>& articles,
                   std::optional<std::vector<Item>> models::Articles::*list) {
    const Columns c(rows, columns);
    if (!c.Complete()) return Fail(MissingColumn(table));
    for (int r = 0; r < rows.Count(); ++r) {
        Item item = read(rows, c, r);
        auto found = index_of.find(item.ArticleID);
        if (found != index_of.end()) (articles[found->second].*list)->push_back(std::move(item));
    }
    return {};
}

// What an article's texts take, for bounding what a listing holds.
std::size_t TextBytes(const models::Articles& a) {
    return a.Username.size() + a.Name.size() + a.Authors.size() + a.Use.size() + a.Description.size() +
           (a.ParentUsername ? a.ParentUsername->size() : 0);
}

// "{1,2,3}": the ids as one PostgreSQL array literal.
std::string IdArray(const std::vector<models::Articles>& articles) {
    std::string text = "{";
    for (const models::Articles& a : articles) {
        if (text.size() > 1) text += ',';
        text += std::to_string(a.ID);
    }
    text += '}';
    return text;
}

class articleSqlRepository final : public ArticleRepository {
  public:
    explicit articleSqlRepository(storage::Handle db) : DB(std::move(db)) {}

    Status EachByField(std::string_view field, std::string_view value, const ArticleVisitor& each) override {
        Result<std::string> sql = ListingSql(field);
        if (!sql) return Fail(std::move(sql.error()));

        // A listing up to kHeldArticles articles and kHeldBytes of text
        // is read as one plain query and held, and its items are read in one
        // more round trip. A longer one is read again
        // through a cursor in one transaction, so the items of its articles
        // are read on the same connection between batches; its plain query is
        // read on to its end (up to kDrainedRows) so that the transaction can
        // reuse that connection instead of opening one.
        std::vector<models::Articles> held;
        std::size_t held_bytes = 0;
        bool longer = false;
        std::size_t rows_read = 0;
        std::optional<Columns> columns;  // the same for every row: looked up at the first
        Status read = DB->Stream(*sql, {value}, [&](const storage::Rows& row) -> Status {
            ++rows_read;
            if (longer) return rows_read < kDrainedRows ? Status{} : Fail(Error::Enough());
            if (!columns) columns.emplace(ArticleColumns(row));
            if (!columns->Complete()) return Fail(MissingColumn("articles"));
            held.push_back(ReadArticle(row, *columns, 0));
            held_bytes += TextBytes(held.back());
            if (held.size() > kHeldArticles || held_bytes > kHeldBytes) {
                longer = true;
                held.clear();
                held.shrink_to_fit();
            }
            return {};
        });
        if (!read) return read;
        if (!longer) {
            if (held.empty()) return {};
            if (Status loaded = PipelineItems(held); !loaded) return loaded;
            for (const models::Articles& article : held) {
                if (Status taken = each(article); !taken) return taken;
            }
            return {};
        }
        return DB->Transaction([&](storage::Tx& tx) -> Status {
            // Several batches share one round of item queries.
            std::vector<models::Articles> round;
            std::size_t round_bytes = 0;
            auto hand_over = [&]() -> Status {
                if (round.empty()) return {};
                if (Status loaded = LoadItems(tx, round); !loaded) return loaded;
                for (const models::Articles& article : round) {
                    if (Status taken = each(article); !taken) return taken;
                }
                round.clear();
                round_bytes = 0;
                return {};
            };
            Status fetched = storage::FetchInBatches(
                tx, *sql, {value}, static_cast<int>(kListingBatch), [&](const storage::Rows& rows) -> Status {
                    Result<std::vector<models::Articles>> found = ReadArticles(rows);
                    if (!found) return Fail(std::move(found.error()));
                    for (models::Articles& article : *found) {
                        round_bytes += TextBytes(article);
                        round.push_back(std::move(article));
                    }
                    if (round.size() + kListingBatch > kItemRoundArticles || round_bytes >= kItemRoundBytes) {
                        return hand_over();
                    }
                    return {};
                });
            if (!fetched) return fetched;
            return hand_over();
        });
    }

    Result<models::Page<models::Articles>> PageByField(std::string_view field,
                                                       std::string_view value,
                                                       const models::PageRequest& page) override {
        Result<std::string> sql = ListingSql(field);
        if (!sql) return Fail(std::move(sql.error()));
        std::vector<storage::Arg> args{value};
        if (page.after) {
            sql->append(kAboveKey);
            args.emplace_back(*page.after);
        }
        sql->append(kInKeyOrder);
        args.emplace_back(static_cast<int64_t>(page.limit + 1));
        Result<storage::Rows> rows = DB->Exec(*sql, std::move(args));
        if (!rows) return Fail(std::move(rows.error()));
        Result<std::vector<models::Articles>> found = ReadArticles(*rows);
        if (!found) return Fail(std::move(found.error()));
        models::Page<models::Articles> result;
        result.items = std::move(*found);
        result.more = result.items.size() > page.limit;
        if (result.more) result.items.resize(page.limit);
        // The key as stored: the record's unsigned id cannot hold a negative one.
        if (result.items.empty()) return result;
        result.last_key = rows->I64(static_cast<int>(result.items.size()) - 1, rows->Column("id"));
        if (Status loaded = PipelineItems(result.items); !loaded) return Fail(std::move(loaded.error()));
        return result;
    }

    Result<uint64_t> CreateArticle(models::Articles article) override {
        Result<storage::Rows> rows =
            DB->Exec(kInsertArticle, {article.Username, article.ParentUsername, article.Name, article.Authors,
                                      article.Use, article.Description, article.DeletedAt});
        if (!rows) return Fail(std::move(rows.error()));
        if (rows->Count() < 1) return Fail("insert into articles returned no id");
        return rows->U64(0, rows->Column("id"));
    }

    Status Update(uint64_t articleID, const models::Articles& updatedArticle) override {
        if (articleID > kMaxRowId) return Fail(Error::NotFound(Error::Subject::kArticle));
        Result<storage::Rows> rows = DB->Exec(
            kUpdateOwnLiveArticle, {updatedArticle.Name, updatedArticle.Authors, updatedArticle.Use,
                                    updatedArticle.Description, Time::Now(), articleID, updatedArticle.Username});
        if (!rows) return Fail(std::move(rows.error()));
        if (rows->Affected() == 0) return Fail(Error::NotFound(Error::Subject::kArticle));
        return {};
    }

    Status Delete(uint64_t articleID, std::string_view username) override {
        models::console::Print(models::console::kInside);
        if (articleID > kMaxRowId) return Fail(Error::NotFound(Error::Subject::kArticle));
        const Time now = Time::Now();
        Result<storage::Rows> rows = DB->Exec(kSoftDeleteOwnLiveArticle, {now, now, articleID, username});
        if (!rows) return Fail(std::move(rows.error()));
        if (rows->Affected() == 0) return Fail(Error::NotFound(Error::Subject::kArticle));
        return {};
    }

    Status EachWithSimilarTitle(std::string_view name, const ArticleVisitor& each) override {
        std::string pattern;
        pattern.reserve(name.size() + 2);
        pattern.append("%").append(name).append("%");
        std::optional<Columns> columns;  // the same for every row: looked up at the first
        return DB->Stream(kSelectLiveArticlesNameLike, {pattern}, [&](const storage::Rows& row) -> Status {
            if (!columns) columns.emplace(ArticleColumns(row));
            if (!columns->Complete()) return Fail(MissingColumn("articles"));
            return each(ReadArticle(row, *columns, 0));
        });
    }

  private:
    // The listing's query on the column `field`, which must be one of articles'.
    static Result<std::string> ListingSql(std::string_view field) {
        if (std::find(std::begin(kArticleColumns), std::end(kArticleColumns), field) == std::end(kArticleColumns)) {
            return Fail("no column " + std::string(field) + " in articles");
        }
        std::string sql;
        sql.reserve(kSelectLiveArticlesWherePrefix.size() + field.size() + kSelectLiveArticlesWhereSuffix.size() +
                    kAboveKey.size() + kInKeyOrder.size());
        sql.append(kSelectLiveArticlesWherePrefix).append(field).append(kSelectLiveArticlesWhereSuffix);
        return sql;
    }

    // The items of these articles, the three queries in one round trip.
    Status PipelineItems(std::vector<models::Articles>& articles) {
        const std::string ids = IdArray(articles);
        Result<std::vector<storage::Rows>> items = DB->Pipeline({
            {kSelectFlashcardsOf, {ids}},
            {kSelectLinksOf, {ids}},
            {kSelectQuotesOf, {ids}},
        });
        if (!items) return Fail(std::move(items.error()));
        if (items->size() != 3) return Fail("item queries: expected 3 results, got " + std::to_string(items->size()));
        return AttachAll((*items)[0], (*items)[1], (*items)[2], articles);
    }

    // Gives every article present item lists and fills them, in the order
    // of the item rows, from one query per item table.
    static Status AttachAll(const storage::Rows& flashcards,
                            const storage::Rows& links,
                            const storage::Rows& quotes,
                            std::vector<models::Articles>& articles) {
        std::unordered_map<uint64_t, std::size_t> index_of;
        index_of.reserve(articles.size());
        for (std::size_t i = 0; i < articles.size(); ++i) {
            articles[i].Links.emplace();
            articles[i].Quotes.emplace();
            articles[i].Flashcards.emplace();
            index_of.emplace(articles[i].ID, i);
        }
        Status attached = AttachItems(
            flashcards, "article_flashcards",
            {"id", "article_id", "answer", "question", "tries", "wrong", "created_at", "updated_at", "deleted_at"},
            ReadFlashcard, index_of, articles, &models::Articles::Flashcards);
        if (!attached) return attached;
        attached = AttachItems(links, "article_links",
                               {"id", "article_id", "is_main", "link", "created_at", "updated_at", "deleted_at"},
                               ReadLink, index_of, articles, &models::Articles::Links);
        if (!attached) return attached;
        return AttachItems(
            quotes, "article_quotes",
            {"id", "article_id", "group_num", "priority", "fact", "created_at", "updated_at", "deleted_at"}, ReadQuote,
            index_of, articles, &models::Articles::Quotes);
    }

    // The items of one round of a longer listing, inside its transaction.
    static Status LoadItems(storage::Tx& tx, std::vector<models::Articles>& articles) {
        const std::string ids = IdArray(articles);
        Result<storage::Rows> flashcards = tx.Exec(kSelectFlashcardsOf, {ids});
        if (!flashcards) return Fail(std::move(flashcards.error()));
        Result<storage::Rows> links = tx.Exec(kSelectLinksOf, {ids});
        if (!links) return Fail(std::move(links.error()));
        Result<storage::Rows> quotes = tx.Exec(kSelectQuotesOf, {ids});
        if (!quotes) return Fail(std::move(quotes.error()));
        return AttachAll(*flashcards, *links, *quotes, articles);
    }

    storage::Handle DB;
};

}  // namespace

Result<std::vector<models::Articles>> ArticleRepository::SelectByField(std::string_view field, std::string_view value) {
    std::vector<models::Articles> articles;
    Status listed = EachByField(field, value, [&](const models::Articles& a) -> Status {
        articles.push_back(a);
        return {};
    });
    if (!listed) return Fail(std::move(listed.error()));
    return articles;
}

Result<std::vector<models::Articles>> ArticleRepository::FindArticlesWithSimilarTitles(std::string_view name) {
    std::vector<models::Articles> articles;
    Status found = EachWithSimilarTitle(name, [&](const models::Articles& a) -> Status {
        articles.push_back(a);
        return {};
    });
    if (!found) return Fail(std::move(found.error()));
    return articles;
}

std::shared_ptr<ArticleRepository> NewArticleRepository(storage::Handle db) {
    return std::make_shared<articleSqlRepository>(std::move(db));
}

}  // namespace tenvar::repo
