#include "repo/books.hpp"

#include <utility>

namespace tenvar::repo {

namespace {

// Fills books from the columns named like their members; other columns are ignored.
std::vector<models::Books> ReadBooks(const storage::Rows& rows, int limit) {
    const int id = rows.Column("id"), author = rows.Column("author"), title = rows.Column("title"),
              publisher = rows.Column("publisher");
    std::vector<models::Books> books;
    for (int r = 0; r < rows.Count() && r < limit; ++r) {
        models::Books& b = books.emplace_back();
        if (id >= 0) b.ID = rows.U64(r, id);
        if (author >= 0) b.Author = rows.OptText(r, author);
        if (title >= 0) b.Title = rows.OptText(r, title);
        if (publisher >= 0) b.Publisher = rows.OptText(r, publisher);
    }
    return books;
}

class bookSqlRepository final : public BookRepository {
  public:
    explicit bookSqlRepository(storage::Handle db) : DB(std::move(db)) {}

    std::vector<models::Books> Select(std::string_view query) override {
        Result<storage::Rows> rows = DB->Exec(query);
        if (!rows) return {};
        return ReadBooks(*rows, rows->Count());
    }

    models::Books SelectById(std::string_view query, int64_t id) override { return First(DB->Exec(query, {id})); }

    models::Books SelectByName(std::string_view query, std::string_view name) override {
        return First(DB->Exec(query, {name}));
    }

  private:
    static models::Books First(const Result<storage::Rows>& rows) {
        if (!rows) return {};
        std::vector<models::Books> books = ReadBooks(*rows, 1);
        return books.empty() ? models::Books{} : books.front();
    }

    storage::Handle DB;
};

}  // namespace

std::shared_ptr<BookRepository> NewBookRepository(storage::Handle db) {
    return std::make_shared<bookSqlRepository>(std::move(db));
}

}  // namespace tenvar::repo
