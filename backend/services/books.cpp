/*
 * Pairs each catalogue read with its SQL text and lets the repository run it. Values are bound
 * through placeholders, never joined into the text, and no state is kept between calls: a page's
 * position comes entirely from the request.
 */
#include "services/books.hpp"

#include <utility>

namespace tenvar::services {

namespace {

constexpr std::string_view kSelectAllBooks = "select * from books";
constexpr std::string_view kSelectBookById = "select * from books where ID=?";
// A page: one row more than asked tells whether more remain.
constexpr std::string_view kSelectFirstBooks = "select * from books order by id limit ?";
// Resuming after an id rather than at a row offset keeps later pages from shifting when earlier
// books are added or removed.
constexpr std::string_view kSelectBooksAfter = "select * from books where id > ? order by id limit ?";
constexpr std::string_view kSelectBookByTitle = "select * from books where title=?";

}  // namespace

BookService::BookService(std::shared_ptr<repo::BookRepository> repo) : repo_(std::move(repo)) {}

Status BookService::GetAll(const repo::BookVisitor& each) { return repo_->Select(kSelectAllBooks, each); }

Result<models::Page<models::Books>> BookService::GetPage(const models::PageRequest& page) {
    const auto rows = static_cast<int64_t>(page.limit + 1);
    // The arguments follow the order of the placeholders: with after 40 and limit 20 they are 40
    // and 21, while the repository is still told that the page holds 20.
    if (page.after) return repo_->SelectPage(kSelectBooksAfter, {*page.after, rows}, page.limit);
    return repo_->SelectPage(kSelectFirstBooks, {rows}, page.limit);
}

models::Books BookService::GetByID(int64_t id) { return repo_->SelectById(kSelectBookById, id); }

models::Books BookService::GetByName(std::string_view name) { return repo_->SelectByName(kSelectBookByTitle, name); }

std::shared_ptr<BookService> NewBookService(std::shared_ptr<repo::BookRepository> repo) {
    return std::make_shared<BookService>(std::move(repo));
}

}  // namespace tenvar::services
