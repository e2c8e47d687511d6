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

constexpr std::string_view kSelectAllBooks = "select * from books";

Status BookRepository::Select(const BookVisitor& each) {
    std::optional<BookColumns> columns;  // the same for every row: looked up at the first
    return db_->Stream(kSelectAllBooks, {}, [&](const storage::Rows& row) -> Status {
        if (!columns) columns.emplace(row);
        return each(ReadBook(row, *columns, 0));
    });
}

// A page: one row more than asked tells whether more remain.
constexpr std::string_view kSelectFirstBooks = "select * from books order by id limit ?";
constexpr std::string_view kSelectBooksAfter = "select * from books where id > ? order by id limit ?";

Result<models::Page<models::Books>> BookRepository::SelectPage(const models::PageRequest& page) {
    const auto asked = static_cast<int64_t>(page.limit + 1);
    Result<storage::Rows> rows =
        page.after ? db_->Exec(kSelectBooksAfter, {*page.after, asked}) : db_->Exec(kSelectFirstBooks, {asked});
    if (!rows) return Fail(std::move(rows.error()));
    const BookColumns columns(*rows);
    if (columns.id < 0) return Fail("a page of books needs their id column");
    models::Page<models::Books> found;
    const auto count = static_cast<std::size_t>(rows->Count());
    found.more = count > page.limit;
    const int kept = static_cast<int>(std::min(count, page.limit));
    found.items.reserve(static_cast<std::size_t>(kept));
    for (int r = 0; r < kept; ++r) found.items.push_back(ReadBook(*rows, columns, r));
    // The key as stored: the record's unsigned id cannot hold a negative one.
    if (kept > 0) found.last_key = rows->I64(kept - 1, columns.id);
    return found;
}

constexpr std::string_view kSelectBookById = "select * from books where ID=?";

models::Books BookRepository::SelectById(int64_t id) { return First(db_->Exec(kSelectBookById, {id})); }

constexpr std::string_view kSelectBookByTitle = "select * from books where title=?";

models::Books BookRepository::SelectByName(std::string_view name) {
    return First(db_->Exec(kSelectBookByTitle, {name}));
}

std::shared_ptr<BookRepository> NewBookRepository(storage::Handle db) {
    return std::make_shared<BookRepository>(std::move(db));
}

}  // namespace tenvar::repo
