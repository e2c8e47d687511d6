#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "repo/article_links.hpp"
#include "support/error.hpp"

namespace tenvar::services {

// What a client may set on a new link.
struct NewLink {
    std::string Link;
    bool IsMain = false;
};

// What a client may change on the link ID.
struct LinkChange {
    uint64_t ID = 0;
    std::string Link;
    bool IsMain = false;
};

// Links of the caller's articles; a list is written whole or not at all.
class ArticleLinkService {
  public:
    virtual ~ArticleLinkService() = default;
    virtual Status CreateLinks(std::string_view username, uint64_t articleID, const std::vector<NewLink>& links) = 0;
    // articleID 0 leaves each link under its article.
    virtual Status UpdateLinks(std::string_view username, uint64_t articleID, const std::vector<LinkChange>& links) = 0;
    virtual Status DeleteLink(std::string_view username, uint64_t linkID) = 0;
};

std::shared_ptr<ArticleLinkService> NewArticleLinkService(std::shared_ptr<repo::ArticleLinkRepository> repo);

}  // namespace tenvar::services
