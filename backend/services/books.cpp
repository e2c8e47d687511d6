#include "services/books.hpp"

#include <utility>

namespace tenvar::services {

namespace {

constexpr std::string_view kSelectAllBooks = "select * from books";
constexpr std::string_view kSelectBookById = "select * from books where ID=?";
constexpr std::string_view kSelectBookByTitle = "select * from books where title=?";

class bookService final : public BookService {
  public:
    explicit bookService(std::shared_ptr<repo::BookRepository> repo) : repo_(std::move(repo)) {}

    Status GetAll(const repo::BookVisitor& each) override { return repo_->Select(kSelectAllBooks, each); }
    models::Books GetByID(int64_t id) override { return repo_->SelectById(kSelectBookById, id); }
    models::Books GetByName(std::string_view name) override { return repo_->SelectByName(kSelectBookByTitle, name); }

  private:
    std::shared_ptr<repo::BookRepository> repo_;
};

}  // namespace

std::shared_ptr<BookService> NewBookService(std::shared_ptr<repo::BookRepository> repo) {
    return std::make_shared<bookService>(std::move(repo));
}

}  // namespace tenvar::services
