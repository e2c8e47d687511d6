#include "repo/books.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tenvar::repo {

namespace {

// Where the columns named like the members stand; -1 for one the query lacks.
struct BookColumns {
    explicit BookColumns(const storage::Rows& rows)
        : id(rows.Column("id")),
          author(rows.Column("author")),
          title(rows.Column("title")),
          publisher(rows.Column("publisher")) {}
    int id, author, title, publisher;
};

// Fills a book from the columns named like its members; other columns are ignored.
models::Books ReadBook(const storage::Rows& rows, const BookColumns& c, int r) {
    models::Books b;
    if (c.id >= 0) b.ID = rows.U64(r, c.id);
    if (c.author >= 0) b.Author = rows.OptText(r, c.author);
    if (c.title >= 0) b.Title = rows.OptText(r, c.title);
    if (c.publisher >= 0) b.Publisher = rows.OptText(r, c.publisher);
    return b;
}

// The first row's book; the zero book for none or a failed query.
models::Books First(const Result<storage::Rows>& rows) {
    if (!rows || rows->Count() == 0) return {};
    return ReadBook(*rows, BookColumns(*rows), 0);
}

}  // namespace

BookRepository::BookRepository(storage::Handle db) : db_(std::move(db)) {}

Status BookRepository::Select(std::string_view query, const BookVisitor& each) {
    std::optional<BookColumns> columns;  // the same for every row: looked up at the first
    return db_->Stream(query, {}, [&](const storage::Rows& row) -> Status {
        if (!columns) columns.emplace(row);
        return each(ReadBook(row, *columns, 0));
    });
}

Result<models::Page<models::Books>> BookRepository::SelectPage(std::string_view query,
                                                               std::vector<storage::Arg> args,
                                                               std::size_t limit) {
    Result<storage::Rows> rows = db_->Exec(query, std::move(args));
    if (!rows) return Fail(std::move(rows.error()));
    const BookColumns columns(*rows);
    if (columns.id < 0) return Fail("a page of books needs their id column");
    models::Page<models::Books> page;
    const auto count = static_cast<std::size_t>(rows->Count());
    page.more = count > limit;
    const int kept = static_cast<int>(std::min(count, limit));
    page.items.reserve(static_cast<std::size_t>(kept));
    for (int r = 0; r < kept; ++r) page.items.push_back(ReadBook(*rows, columns, r));
    // The key as stored: the record's unsigned id cannot hold a negative one.
    if (kept > 0) page.last_key = rows->I64(kept - 1, columns.id);
    return page;
}

models::Books BookRepository::SelectById(std::string_view query, int64_t id) { return First(db_->Exec(query, {id})); }

models::Books BookRepository::SelectByName(std::string_view query, std::string_view name) {
    return First(db_->Exec(query, {name}));
}

std::shared_ptr<BookRepository> NewBookRepository(storage::Handle db) {
    return std::make_shared<BookRepository>(std::move(db));
}

}  // namespace tenvar::repo
