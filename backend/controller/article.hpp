#pragma once

#include <memory>
#include <string>

#include "services/article.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The article routes and the combined search. Service failures are answered
// by each handler's table in failure_answers.hpp.
class ArticleController {
  public:
    explicit ArticleController(std::shared_ptr<services::ArticleService> service) : Service(std::move(service)) {}

    Status GetArticle(web::Context& c);
    Status GetArticleByUsername(web::Context& c);
    Status GetArticlesByName(web::Context& c);
    Status CreateNewArticle(web::Context& c);
    Status UpdateArticle(web::Context& c);
    Status DeleteArticle(web::Context& c);
    Status GetSimilarArticles(web::Context& c);

    std::shared_ptr<services::ArticleService> Service;
};

}  // namespace tenvar::controller
