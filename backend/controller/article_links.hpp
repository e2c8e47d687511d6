#pragma once

#include <memory>
#include <string>
#include <vector>

#include "models/describe.hpp"
#include "services/article_links.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// POST /links: article_id is the decimal id as a JSON string.
struct CreateLinksRequest {
    std::string ArticleID;
    std::vector<services::NewLink> Links;
};

// PUT /links/:id: the elements' ids name the links; the path id plays no part.
struct UpdateLinksRequest {
    std::string ArticleID;
    std::vector<services::LinkChange> Links;
};

class ArticleLinkController {
  public:
    explicit ArticleLinkController(std::shared_ptr<services::ArticleLinkService> service)
        : Service(std::move(service)) {}

    Status CreateLink(web::Context& c);
    Status UpdateLink(web::Context& c);
    Status DeleteLink(web::Context& c);

    std::shared_ptr<services::ArticleLinkService> Service;
};

}  // namespace tenvar::controller

namespace tenvar::models {
template <>
const RecordInfo& Describe<services::NewLink>();
template <>
const RecordInfo& Describe<services::LinkChange>();
template <>
const RecordInfo& Describe<controller::CreateLinksRequest>();
template <>
const RecordInfo& Describe<controller::UpdateLinksRequest>();
}  // namespace tenvar::models
