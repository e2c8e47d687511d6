/*
 * Maps a failed item write to its status and text, asking about the article first, then the item.
 */
#include "controller/item_failure.hpp"

#include "repo/item_store.hpp"

namespace tenvar::controller {

Status AnswerItemFailure(web::Context& c, const Error& error, std::string_view item_missing, std::string_view failure) {
    if (repo::IsArticleMissing(error)) return c.Error(404, "Article not found");
    if (repo::IsItemMissing(error)) return c.Error(404, item_missing);
    // The error's own text stays out of the answer.
    return c.Error(500, failure);
}

}  // namespace tenvar::controller
