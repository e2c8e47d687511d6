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
    // Callers are read from their tokens with `signing_key` (SECRET_KEY).
    ArticleController(std::shared_ptr<services::ArticleService> service, std::string signing_key)
        : Service(std::move(service)), signing_key_(std::move(signing_key)) {}

    Status GetArticle(web::Context& c);
    Status GetArticleByUsername(web::Context& c);
    Status GetArticlesByName(web::Context& c);
    Status CreateNewArticle(web::Context& c);
    Status UpdateArticle(web::Context& c);
    Status DeleteArticle(web::Context& c);
    Status GetSimilarArticles(web::Context& c);

    std::shared_ptr<services::ArticleService> Service;

  private:
    std::string signing_key_;
};

}  // namespace tenvar::controller
