#include "services/books.hpp"

#include <utility>

namespace tenvar::services {

BookService::BookService(std::shared_ptr<repo::BookRepository> repo) : repo_(std::move(repo)) {}

Status BookService::GetAll(const repo::BookVisitor& each) { return repo_->Select(each); }

Result<models::Page<models::Books>> BookService::GetPage(const models::PageRequest& page) {
    return repo_->SelectPage(page);
}

models::Books BookService::GetByID(int64_t id) { return repo_->SelectById(id); }

models::Books BookService::GetByName(std::string_view name) { return repo_->SelectByName(name); }

std::shared_ptr<BookService> NewBookService(std::shared_ptr<repo::BookRepository> repo) {
    return std::make_shared<BookService>(std::move(repo));
}

}  // namespace tenvar::services
