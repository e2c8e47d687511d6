#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controller/failure_answers.hpp"
#include "services/items.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// A decoded create or list-update body: the article id as sent (decimal text)
// and the items.
struct ItemBody {
    std::string article_id;
    std::vector<services::ItemInput> items;
};

// The texts of one kind's answers.
struct ItemAnswers {
    std::string_view created;  // 201 {"message": ...}
    std::string_view updated;  // 200
    std::string_view deleted;  // 200
    std::string_view bad_id;   // 400: the path id is not an id
    std::string_view missing;  // 404: the item is not the caller's
    std::string_view create_failed;
    std::string_view update_failed;
    std::string_view delete_failed;
};

// Everything the item handlers need to know of one kind; the three kinds are
// in item_kinds.cpp.
struct ItemRoutes {
    std::string_view path;  // POST path; PUT and DELETE add "/:id"
    const services::ItemKind& kind;
    // Decodes a create body; fails with the decoder's error.
    Result<ItemBody> (*read_create)(web::Context& c);
    // Exactly one of the two reads an update: a list whose elements name
    // their items (the path id plays no part), or one whole item, which the
    // path id names.
    Result<ItemBody> (*read_update_list)(web::Context& c);
    Result<services::ItemInput> (*read_whole_item)(web::Context& c);
    ItemAnswers answers;
};

// POST <path>, PUT <path>/:id and DELETE <path>/:id of one item kind, for the
// caller's own articles.
class ItemController {
  public:
    // `routes` must outlive the controller.
    ItemController(std::shared_ptr<services::ItemService> service, const ItemRoutes& routes);

    Status Create(web::Context& c);
    Status Update(web::Context& c);
    Status Delete(web::Context& c);

    std::shared_ptr<services::ItemService> Service;

  private:
    Status UpdateList(web::Context& c, const std::string& username);
    Status UpdateWholeItem(web::Context& c, const std::string& username);
    Status Updated(web::Context& c, const std::string& username, std::vector<services::ItemInput> items);

    const ItemRoutes& routes_;
    std::array<FailureLine, 3> create_failures_;
    std::array<FailureLine, 3> update_failures_;
    std::array<FailureLine, 3> delete_failures_;
};

}  // namespace tenvar::controller
