#pragma once

#include "services/items.hpp"

namespace tenvar::services {

// The three kinds of item an article carries, as the service and the store
// see them. The controllers' side of each (request bodies, answers) is in
// controller/item_kinds.cpp.
extern const ItemKind kLinks;
extern const ItemKind kQuotes;
extern const ItemKind kFlashcards;

}  // namespace tenvar::services
