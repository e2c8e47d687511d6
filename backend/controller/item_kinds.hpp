#pragma once

#include "controller/items.hpp"

namespace tenvar::controller {

// The three kinds of item an article carries, as their routes read and answer them.
extern const ItemRoutes kLinkRoutes;
extern const ItemRoutes kQuoteRoutes;
extern const ItemRoutes kFlashcardRoutes;

}  // namespace tenvar::controller
