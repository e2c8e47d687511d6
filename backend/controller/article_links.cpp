/*
 * Handles the requests that add, change and delete an article's links, and holds the tables that
 * map the JSON keys of the request bodies to their members. Adding and changing pass a whole list
 * to the service in one call, while deleting takes one id from the path. Each handler gets the
 * caller's username before it looks at the request, and passes it on beside the ids, so the
 * service knows for whom it acts.
 */
#include "controller/article_links.hpp"

#include <optional>

#include "controller/article_caller.hpp"
#include "controller/ids.hpp"
#include "controller/item_failure.hpp"

namespace tenvar::models {

template <>
const RecordInfo& Describe<services::NewLink>() {
    static const FieldInfo fields[] = {
        Field<&services::NewLink::Link>("Link", "link"),
        Field<&services::NewLink::IsMain>("IsMain", "is_main"),
    };
    static const RecordInfo info{"NewLink", fields};
    return info;
}

template <>
const RecordInfo& Describe<services::LinkChange>() {
    static const FieldInfo fields[] = {
        Field<&services::LinkChange::ID>("ID", "id"),
        Field<&services::LinkChange::Link>("Link", "link"),
        Field<&services::LinkChange::IsMain>("IsMain", "is_main"),
    };
    static const RecordInfo info{"LinkChange", fields};
    return info;
}

template <>
const RecordInfo& Describe<controller::CreateLinksRequest>() {
    // The list's key has a capital while its neighbour has none: {"article_id": "12", "Links":
    // [{"link": "a", "is_main": true}]} gives one NewLink for article 12.
    static const FieldInfo fields[] = {
        Field<&controller::CreateLinksRequest::ArticleID>("ArticleID", "article_id"),
        Field<&controller::CreateLinksRequest::Links>("Links", "Links"),
    };
    static const RecordInfo info{"CreateLinksRequest", fields};
    return info;
}

template <>
const RecordInfo& Describe<controller::UpdateLinksRequest>() {
    static const FieldInfo fields[] = {
        Field<&controller::UpdateLinksRequest::ArticleID>("ArticleID", "article_id"),
        Field<&controller::UpdateLinksRequest::Links>("Links", "Links"),
    };
    static const RecordInfo info{"UpdateLinksRequest", fields};
    return info;
}

}  // namespace tenvar::models

namespace tenvar::controller {

namespace {
constexpr std::string_view kLinkMissing = "Link not found";
}  // namespace

Status ArticleLinkController::CreateLink(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    CreateLinksRequest body;
    if (Status s = c.BodyParser(body); !s) return s;
    std::optional<uint64_t> article_id = ParseArticleID(body.ArticleID);
    if (!article_id) return c.Error(400, "Invalid article ID");
    // The list goes on as parsed: nothing here looks inside it, so an empty one reaches the
    // service too.
    if (Status s = Service->CreateLinks(*username, *article_id, body.Links); !s) {
        return AnswerItemFailure(c, s.error(), kLinkMissing, "Error creating link");
    }
    return c.Message(201, "Link created successfully");
}

Status ArticleLinkController::UpdateLink(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    UpdateLinksRequest body;
    // The article id is inside the body, so it can be checked only after parsing, and an
    // undecodable body is answered first.
    if (Status s = c.BodyParser(body); !s) return s;
    std::optional<uint64_t> article_id = ParseArticleID(body.ArticleID);
    if (!article_id) return c.Error(400, "Invalid article ID");
    if (Status s = Service->UpdateLinks(*username, *article_id, body.Links); !s) {
        return AnswerItemFailure(c, s.error(), kLinkMissing, "Error updating link");
    }
    return c.Message(200, "Links updated successfully");
}

Status ArticleLinkController::DeleteLink(web::Context& c) {
    std::optional<std::string> username = Caller(c);
    if (!username) return {};
    // The function's name speaks of articles, but the number read here is the link's id; no
    // article id is passed to the service.
    std::optional<uint64_t> id = ParseArticleID(c.Params("id"));
    if (!id) return c.Error(400, "Invalid link ID");
    if (Status s = Service->DeleteLink(*username, *id); !s) {
        return AnswerItemFailure(c, s.error(), kLinkMissing, "Error deleting link");
    }
    return c.Message(200, "Link deleted successfully");
}

}  // namespace tenvar::controller
