#include "repo/article.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "models/console_lines.hpp"
#include "models/missing.hpp"
#include "repo/detail/record_rows.hpp"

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

// The item queries of one round of a listing, sent in this order, each for
// at most a round's rows (one more tells that there are more). The ids
// travel as one array value, so the statement text is the same for any count.
constexpr std::string_view kSelectFlashcardsOf =
    R"(SELECT * FROM "article_flashcards" WHERE "article_id" = ANY(?::bigint[]) LIMIT ?)";
constexpr std::string_view kSelectLinksOf =
    R"(SELECT * FROM "article_links" WHERE "article_id" = ANY(?::bigint[]) LIMIT ?)";
constexpr std::string_view kSelectQuotesOf =
    R"(SELECT * FROM "article_quotes" WHERE "article_id" = ANY(?::bigint[]) LIMIT ?)";

// How many items each article of a round has, for a round whose items passed
// the bound: what splits it into rounds that fit.
constexpr std::string_view kCountFlashcardsOf =
    R"(SELECT "article_id", count(*) AS "n" FROM "article_flashcards" WHERE "article_id" = ANY(?::bigint[]) )"
    R"(GROUP BY "article_id")";
constexpr std::string_view kCountLinksOf =
    R"(SELECT "article_id", count(*) AS "n" FROM "article_links" WHERE "article_id" = ANY(?::bigint[]) )"
    R"(GROUP BY "article_id")";
constexpr std::string_view kCountQuotesOf =
    R"(SELECT "article_id", count(*) AS "n" FROM "article_quotes" WHERE "article_id" = ANY(?::bigint[]) )"
    R"(GROUP BY "article_id")";

// One list of an article with more items than a round holds, read through a
// cursor of a transaction. Without an ORDER BY, as the round's queries, so the
// rows come in the same order: the order in which the table keeps them.
constexpr std::string_view kDeclareLinksOf =
    R"(DECLARE "article_items" NO SCROLL CURSOR FOR SELECT * FROM "article_links" WHERE "article_id" = ?)";
constexpr std::string_view kDeclareQuotesOf =
    R"(DECLARE "article_items" NO SCROLL CURSOR FOR SELECT * FROM "article_quotes" WHERE "article_id" = ?)";
constexpr std::string_view kDeclareFlashcardsOf =
    R"(DECLARE "article_items" NO SCROLL CURSOR FOR SELECT * FROM "article_flashcards" WHERE "article_id" = ?)";
constexpr std::string_view kItemsCursor = R"("article_items")";
constexpr std::string_view kCloseItems = R"(CLOSE "article_items")";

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

// Rows of one item table read for a round of articles at once: a listing
// holds at most this many rows of each table (an item's size is bounded by
// the request body that wrote it), however many items its articles have.
// Rounds within it take one round trip for their items, as before.
constexpr std::size_t kRoundItemRows = 2048;

// Rows per fetch of one list of an article with more items than a round holds.
constexpr int kItemFetchRows = 512;

using detail::MissingColumn;
using detail::RecordReader;

Result<std::vector<models::Articles>> ReadArticles(const storage::Rows& rows) {
    const RecordReader<models::Articles> reader(rows);
    if (!reader.Complete()) return Fail(MissingColumn("articles"));
    std::vector<models::Articles> articles;
    articles.reserve(static_cast<std::size_t>(rows.Count()));
    for (int r = 0; r < rows.Count(); ++r) articles.push_back(reader.Read(rows, r));
    return articles;
}

// Appends each item row to the list of its article, in the order of the rows.
template <class Item>
Status AttachItems(const storage::Rows& rows,
                   std::string_view table,
                   const std::unordered_map<uint64_t, std::size_t>& index_of,
                   std::vector<models::Articles>& articles,
                   std::optional<std::vector<Item>> models::Articles::*list) {
    const RecordReader<Item> reader(rows);
    if (!reader.Complete()) return Fail(MissingColumn(table));
    for (int r = 0; r < rows.Count(); ++r) {
        Item item = reader.Read(rows, r);
        auto found = index_of.find(item.ArticleID);
        if (found != index_of.end()) (articles[found->second].*list)->push_back(std::move(item));
    }
    return {};
}

// The item rows of one fetch, in their order.
template <class Item>
Result<std::vector<Item>> ReadItems(const storage::Rows& rows, std::string_view table) {
    const RecordReader<Item> reader(rows);
    if (!reader.Complete()) return Fail(MissingColumn(table));
    std::vector<Item> items;
    items.reserve(static_cast<std::size_t>(rows.Count()));
    for (int r = 0; r < rows.Count(); ++r) items.push_back(reader.Read(rows, r));
    return items;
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

// Gives every article present item lists and fills them, in the order
// of the item rows, from one query per item table.
Status AttachAll(const storage::Rows& flashcards,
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
    Status attached = AttachItems(flashcards, "article_flashcards", index_of, articles, &models::Articles::Flashcards);
    if (!attached) return attached;
    attached = AttachItems(links, "article_links", index_of, articles, &models::Articles::Links);
    if (!attached) return attached;
    return AttachItems(quotes, "article_quotes", index_of, articles, &models::Articles::Quotes);
}

// Where a listing's item statements run: on pooled connections (a round's
// queries in one pipeline), or in the transaction of a longer listing.
class ItemReads {
  public:
    virtual ~ItemReads() = default;
    // Independent statements; their results in the same order.
    virtual Result<std::vector<storage::Rows>> Run(std::vector<storage::Statement> statements) = 0;
    // A transaction for a cursor.
    virtual Status InTransaction(const std::function<Status(storage::Tx&)>& body) = 0;
};

class PooledReads final : public ItemReads {
  public:
    explicit PooledReads(storage::DB& db) : db_(db) {}
    Result<std::vector<storage::Rows>> Run(std::vector<storage::Statement> statements) override {
        return db_.Pipeline(std::move(statements));
    }
    Status InTransaction(const std::function<Status(storage::Tx&)>& body) override { return db_.Transaction(body); }

  private:
    storage::DB& db_;
};

class TxReads final : public ItemReads {
  public:
    explicit TxReads(storage::Tx& tx) : tx_(tx) {}
    Result<std::vector<storage::Rows>> Run(std::vector<storage::Statement> statements) override {
        std::vector<storage::Rows> all;
        for (storage::Statement& st : statements) {
            Result<storage::Rows> rows = tx_.Exec(st.sql, std::move(st.args));
            if (!rows) return Fail(std::move(rows.error()));
            all.push_back(std::move(*rows));
        }
        return all;
    }
    // The listing's own transaction: a second connection could wait for
    // ever on a pool that listings like this one hold whole.
    Status InTransaction(const std::function<Status(storage::Tx&)>& body) override { return body(tx_); }

  private:
    storage::Tx& tx_;
};

// Hands over an article whose item lists are loaded.
Status HandOverLoaded(const models::Articles& a, ListingVisitor& each) {
    if (Status taken = each.Article(a); !taken) return taken;
    if (!a.Links->empty()) {
        if (Status taken = each.Links(*a.Links); !taken) return taken;
    }
    if (!a.Quotes->empty()) {
        if (Status taken = each.Quotes(*a.Quotes); !taken) return taken;
    }
    if (!a.Flashcards->empty()) {
        if (Status taken = each.Flashcards(*a.Flashcards); !taken) return taken;
    }
    return each.ArticleEnd();
}

// Reads one list of an article through a cursor, kItemFetchRows at a time,
// handing each fetch over as it comes.
template <class Item, class Take>
Status ReadList(storage::Tx& tx, std::string_view declare, uint64_t article_id, std::string_view table, Take take) {
    if (Result<storage::Rows> declared = tx.Exec(declare, {article_id}); !declared) return Fail(declared.error());
    storage::BatchCursor cursor(tx, kItemsCursor, kItemFetchRows);
    for (;;) {
        Result<bool> fetched = cursor.NextBatch();
        if (!fetched) return Fail(fetched.error());
        if (!*fetched) break;
        Result<std::vector<Item>> items = ReadItems<Item>(cursor.rows(), table);
        if (!items) return Fail(std::move(items.error()));
        if (Status taken = take(*items); !taken) return taken;
    }
    if (Result<storage::Rows> closed = tx.Exec(kCloseItems); !closed) return Fail(closed.error());
    return {};
}

// An article with more items than a round holds: each of its lists read
// through a cursor and handed over fetch by fetch.
Status HandOverLarge(ItemReads& reads, const models::Articles& a, ListingVisitor& each) {
    return reads.InTransaction([&](storage::Tx& tx) -> Status {
        if (Status taken = each.Article(a); !taken) return taken;
        Status read = ReadList<models::ArticleLinks>(
            tx, kDeclareLinksOf, a.ID, "article_links",
            [&](const std::vector<models::ArticleLinks>& batch) { return each.Links(batch); });
        if (!read) return read;
        read = ReadList<models::ArticleQuotes>(
            tx, kDeclareQuotesOf, a.ID, "article_quotes",
            [&](const std::vector<models::ArticleQuotes>& batch) { return each.Quotes(batch); });
        if (!read) return read;
        read = ReadList<models::ArticleFlashcards>(
            tx, kDeclareFlashcardsOf, a.ID, "article_flashcards",
            [&](const std::vector<models::ArticleFlashcards>& batch) { return each.Flashcards(batch); });
        if (!read) return read;
        return each.ArticleEnd();
    });
}

// Item counts of one article: flashcards, links, quotes (the round queries' order).
using ItemCounts = std::array<std::size_t, 3>;

Result<std::unordered_map<uint64_t, ItemCounts>> CountItems(ItemReads& reads, const std::string& ids) {
    Result<std::vector<storage::Rows>> counted = reads.Run({
        {kCountFlashcardsOf, {ids}},
        {kCountLinksOf, {ids}},
        {kCountQuotesOf, {ids}},
    });
    if (!counted) return Fail(std::move(counted.error()));
    if (counted->size() != 3) return Fail("item counts: expected 3 results, got " + std::to_string(counted->size()));
    std::unordered_map<uint64_t, ItemCounts> counts;
    for (std::size_t t = 0; t < 3; ++t) {
        const storage::Rows& rows = (*counted)[t];
        const int id = rows.Column("article_id");
        const int n = rows.Column("n");
        if (id < 0 || n < 0) return Fail(Error{"unexpected columns in item counts"});
        for (int r = 0; r < rows.Count(); ++r) counts[rows.U64(r, id)][t] = static_cast<std::size_t>(rows.I64(r, n));
    }
    return counts;
}

// Hands over a round of articles, in its order, with their items. Its items
// are read in one round of queries when each table has at most
// kRoundItemRows of them; otherwise the round is split, after counting, into
// rounds that fit, and an article that alone passes the bound is read
// through cursors. `may_split`: false for a round split off already, whose
// counts were taken (should items come meanwhile, it is read article by
// article).
Status HandOver(ItemReads& reads, std::vector<models::Articles>& round, ListingVisitor& each, bool may_split) {
    if (round.empty()) return {};
    const std::string ids = IdArray(round);
    const auto up_to = static_cast<int64_t>(kRoundItemRows + 1);
    Result<std::vector<storage::Rows>> items = reads.Run({
        {kSelectFlashcardsOf, {ids, up_to}},
        {kSelectLinksOf, {ids, up_to}},
        {kSelectQuotesOf, {ids, up_to}},
    });
    if (!items) return Fail(std::move(items.error()));
    if (items->size() != 3) return Fail("item queries: expected 3 results, got " + std::to_string(items->size()));
    const bool fits = std::all_of(items->begin(), items->end(), [](const storage::Rows& rows) {
        return static_cast<std::size_t>(rows.Count()) <= kRoundItemRows;
    });
    if (fits) {
        if (Status attached = AttachAll((*items)[0], (*items)[1], (*items)[2], round); !attached) return attached;
        items->clear();
        for (const models::Articles& article : round) {
            if (Status taken = HandOverLoaded(article, each); !taken) return taken;
        }
        return {};
    }
    items->clear();
    if (round.size() == 1) return HandOverLarge(reads, round.front(), each);
    if (!may_split) {
        for (models::Articles& article : round) {
            std::vector<models::Articles> one{std::move(article)};
            if (Status handed = HandOver(reads, one, each, false); !handed) return handed;
        }
        return {};
    }
    Result<std::unordered_map<uint64_t, ItemCounts>> counts = CountItems(reads, ids);
    if (!counts) return Fail(std::move(counts.error()));
    std::vector<models::Articles> part;
    ItemCounts part_items{};
    auto hand_over_part = [&]() -> Status {
        Status handed = HandOver(reads, part, each, false);
        part.clear();
        part_items = {};
        return handed;
    };
    for (models::Articles& article : round) {
        const ItemCounts n = (*counts)[article.ID];
        bool large = false, overflows = false;
        for (std::size_t t = 0; t < n.size(); ++t) {
            large = large || n[t] > kRoundItemRows;
            overflows = overflows || part_items[t] + n[t] > kRoundItemRows;
        }
        if (large || overflows) {
            if (Status handed = hand_over_part(); !handed) return handed;
        }
        if (large) {
            if (Status handed = HandOverLarge(reads, article, each); !handed) return handed;
            continue;
        }
        for (std::size_t t = 0; t < n.size(); ++t) part_items[t] += n[t];
        part.push_back(std::move(article));
    }
    return hand_over_part();
}

// The listing's query on the column `field`, which must be one of articles'.
Result<std::string> ListingSql(std::string_view field) {
    if (std::find(std::begin(kArticleColumns), std::end(kArticleColumns), field) == std::end(kArticleColumns)) {
        return Fail("no column " + std::string(field) + " in articles");
    }
    std::string sql;
    sql.reserve(kSelectLiveArticlesWherePrefix.size() + field.size() + kSelectLiveArticlesWhereSuffix.size() +
                kAboveKey.size() + kInKeyOrder.size());
    sql.append(kSelectLiveArticlesWherePrefix).append(field).append(kSelectLiveArticlesWhereSuffix);
    return sql;
}

}  // namespace

ArticleRepository::ArticleRepository(storage::Handle db, Clock clock) : DB(std::move(db)), clock_(std::move(clock)) {}

Status ArticleRepository::EachByField(std::string_view field, std::string_view value, ListingVisitor& each) {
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
    std::optional<RecordReader<models::Articles>> reader;  // the same for every row: made at the first
    Status read = DB->Stream(*sql, {value}, [&](const storage::Rows& row) -> Status {
        ++rows_read;
        if (longer) return rows_read < kDrainedRows ? Status{} : Fail(Error::Enough());
        if (!reader) reader.emplace(row);
        if (!reader->Complete()) return Fail(MissingColumn("articles"));
        held.push_back(reader->Read(row, 0));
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
        PooledReads reads(*DB);
        return HandOver(reads, held, each, true);
    }
    return DB->Transaction([&](storage::Tx& tx) -> Status {
        TxReads reads(tx);
        // Several batches share one round of item queries.
        std::vector<models::Articles> round;
        std::size_t round_bytes = 0;
        auto hand_over = [&]() -> Status {
            Status handed = HandOver(reads, round, each, true);
            round.clear();
            round_bytes = 0;
            return handed;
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

Result<models::Page<models::Articles>> ArticleRepository::PageByField(std::string_view field,
                                                                      std::string_view value,
                                                                      const models::PageRequest& page) {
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
    return result;
}

Status ArticleRepository::EachWithItems(std::vector<models::Articles> articles, ListingVisitor& each) {
    PooledReads reads(*DB);
    return HandOver(reads, articles, each, true);
}

Result<uint64_t> ArticleRepository::CreateArticle(models::Articles article) {
    Result<storage::Rows> rows =
        DB->Exec(kInsertArticle, {article.Username, article.ParentUsername, article.Name, article.Authors, article.Use,
                                  article.Description, article.DeletedAt});
    if (!rows) return Fail(std::move(rows.error()));
    if (rows->Count() < 1) return Fail("insert into articles returned no id");
    return rows->U64(0, rows->Column("id"));
}

Status ArticleRepository::Update(uint64_t articleID, const models::Articles& updatedArticle) {
    if (articleID > kMaxRowId) return Fail(Error::NotFound(models::missing::kArticle));
    Result<storage::Rows> rows =
        DB->Exec(kUpdateOwnLiveArticle, {updatedArticle.Name, updatedArticle.Authors, updatedArticle.Use,
                                         updatedArticle.Description, clock_(), articleID, updatedArticle.Username});
    if (!rows) return Fail(std::move(rows.error()));
    if (rows->Affected() == 0) return Fail(Error::NotFound(models::missing::kArticle));
    return {};
}

Status ArticleRepository::Delete(uint64_t articleID, std::string_view username) {
    models::console::Print(models::console::kInside);
    if (articleID > kMaxRowId) return Fail(Error::NotFound(models::missing::kArticle));
    const Time now = clock_();
    Result<storage::Rows> rows = DB->Exec(kSoftDeleteOwnLiveArticle, {now, now, articleID, username});
    if (!rows) return Fail(std::move(rows.error()));
    if (rows->Affected() == 0) return Fail(Error::NotFound(models::missing::kArticle));
    return {};
}

Status ArticleRepository::EachWithSimilarTitle(std::string_view name, const ArticleVisitor& each) {
    std::string pattern;
    pattern.reserve(name.size() + 2);
    pattern.append("%").append(name).append("%");
    std::optional<RecordReader<models::Articles>> reader;  // the same for every row: made at the first
    return DB->Stream(kSelectLiveArticlesNameLike, {pattern}, [&](const storage::Rows& row) -> Status {
        if (!reader) reader.emplace(row);
        if (!reader->Complete()) return Fail(MissingColumn("articles"));
        return each(reader->Read(row, 0));
    });
}

namespace {

// Collects a listing whole: for callers that want it as one list.
class Collector final : public ListingVisitor {
  public:
    explicit Collector(std::vector<models::Articles>& out) : out_(out) {}
    Status Article(const models::Articles& article) override {
        models::Articles& a = out_.emplace_back(article);
        a.Links.emplace();
        a.Quotes.emplace();
        a.Flashcards.emplace();
        return {};
    }
    Status Links(std::span<const models::ArticleLinks> batch) override { return Append(batch, out_.back().Links); }
    Status Quotes(std::span<const models::ArticleQuotes> batch) override { return Append(batch, out_.back().Quotes); }
    Status Flashcards(std::span<const models::ArticleFlashcards> batch) override {
        return Append(batch, out_.back().Flashcards);
    }
    Status ArticleEnd() override { return {}; }

  private:
    template <class T>
    static Status Append(std::span<const T> batch, std::optional<std::vector<T>>& list) {
        list->insert(list->end(), batch.begin(), batch.end());
        return {};
    }
    std::vector<models::Articles>& out_;
};

}  // namespace

Result<std::vector<models::Articles>> ArticleRepository::SelectByField(std::string_view field, std::string_view value) {
    std::vector<models::Articles> articles;
    Collector collect(articles);
    Status listed = EachByField(field, value, collect);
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

std::shared_ptr<ArticleRepository> NewArticleRepository(storage::Handle db, Clock clock) {
    return std::make_shared<ArticleRepository>(std::move(db), std::move(clock));
}

}  // namespace tenvar::repo
