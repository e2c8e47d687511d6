/*
 * Runs create, update and delete for whichever item kind its ItemRoutes describes. Every request
 * first resolves the caller, then reads ids and body as needed, then calls the service, and the
 * first step that fails ends the request. Create and list updates take one article id from the
 * body and stamp it on each item, while whole-item updates take the item's id from the path.
 */
#include "controller/items.hpp"

#include <optional>
#include <utility>

#include "controller/caller.hpp"
#include "controller/ids.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kInvalidBody = "Invalid request body";

}  // namespace

// The three failure tables are built once per controller, from the same item and missing text but
// a different failure text.
ItemController::ItemController(std::shared_ptr<services::ItemService> service, const ItemRoutes& routes)
    : Service(std::move(service)),
      routes_(routes),
      create_failures_(ItemFailures(routes.kind.table.item, routes.answers.missing, routes.answers.create_failed)),
      update_failures_(ItemFailures(routes.kind.table.item, routes.answers.missing, routes.answers.update_failed)),
      delete_failures_(ItemFailures(routes.kind.table.item, routes.answers.missing, routes.answers.delete_failed)) {}

Status ItemController::Create(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    Result<ItemBody> body = routes_.read_create(c);
    // The decoder's error is returned as it is, not turned into an answer here.
    if (!body) return Fail(std::move(body.error()));
    std::optional<uint64_t> article_id = ParseDecimalID(body->article_id);
    if (!article_id) return c.Error(400, kInvalidArticleID);
    // The article id arrives once per body, so it is copied onto every item before the service
    // sees them.
    for (services::ItemInput& item : body->items) item.ArticleID = *article_id;
    if (Status s = Service->Create(*username, std::move(body->items)); !s) {
        return AnswerFailure(c, s.error(), create_failures_);
    }
    return c.Message(201, routes_.answers.created);
}

Status ItemController::Update(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    // Relies on one update reader being set: with both null, UpdateList would call through a null
    // pointer.
    return routes_.read_whole_item ? UpdateWholeItem(c, *username) : UpdateList(c, *username);
}

Status ItemController::UpdateList(web::Context& c, const std::string& username) {
    Result<ItemBody> body = routes_.read_update_list(c);
    if (!body) return Fail(std::move(body.error()));
    // 0 leaves every item under its article.
    std::optional<uint64_t> article_id = ParseDecimalID(body->article_id);
    if (!article_id) return c.Error(400, kInvalidArticleID);
    for (services::ItemInput& item : body->items) item.ArticleID = *article_id;
    return Updated(c, username, std::move(body->items));
}

// The path id is read before the body, and a body that does not decode is
// this handler's own 400.
Status ItemController::UpdateWholeItem(web::Context& c, const std::string& username) {
    std::optional<uint64_t> id = ParseDecimalID(c.Params("id"));
    if (!id) return c.Error(400, routes_.answers.bad_id);
    Result<services::ItemInput> item = routes_.read_whole_item(c);
    if (!item) return c.Error(400, kInvalidBody);
    // The path wins: PUT /flashcards/7 with id 9 in the body updates 7. ArticleID stays as the
    // body gave it.
    item->ID = *id;
    std::vector<services::ItemInput> items;
    items.push_back(std::move(*item));
    return Updated(c, username, std::move(items));
}

// Shared end of both update forms, so they answer success and service failures alike.
Status ItemController::Updated(web::Context& c, const std::string& username, std::vector<services::ItemInput> items) {
    if (Status s = Service->Update(username, std::move(items)); !s) {
        return AnswerFailure(c, s.error(), update_failures_);
    }
    return c.Message(200, routes_.answers.updated);
}

Status ItemController::Delete(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    std::optional<uint64_t> id = ParseDecimalID(c.Params("id"));
    if (!id) return c.Error(400, routes_.answers.bad_id);
    if (Status s = Service->Delete(*username, *id); !s) return AnswerFailure(c, s.error(), delete_failures_);
    return c.Message(200, routes_.answers.deleted);
}

}  // namespace tenvar::controller
