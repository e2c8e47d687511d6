#pragma once

#include <string_view>

#include "support/error.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The answer to a failed item write: 404 when the article or the item is not
// the caller's, else 500 with the handler's failure text.
Status AnswerItemFailure(web::Context& c, const Error& error, std::string_view item_missing, std::string_view failure);

}  // namespace tenvar::controller
