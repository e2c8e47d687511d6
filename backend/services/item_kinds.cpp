#include "services/item_kinds.hpp"

#include "models/missing.hpp"

namespace tenvar::services {

namespace {

constexpr ItemColumn kLinkColumns[] = {{"is_main"}, {"link"}};

constexpr ItemColumn kQuoteColumns[] = {{"group_num"}, {"priority"}, {"fact"}};

// A new card has had no tries and no wrong answers, whatever the request says.
constexpr ItemColumn kFlashcardColumns[] = {{"answer"}, {"question"}, {"tries", false}, {"wrong", false}};

}  // namespace

const ItemKind kLinks{{"article_links", models::missing::kLink, true}, kLinkColumns, ItemUpdate::kNonEmptyValues};

const ItemKind kQuotes{{"article_quotes", models::missing::kQuote, true}, kQuoteColumns, ItemUpdate::kNonEmptyValues};

// A flashcard update carries the whole card, its deleted_at too, so it
// reaches deleted cards as well.
const ItemKind kFlashcards{
    {"article_flashcards", models::missing::kFlashcard, false}, kFlashcardColumns, ItemUpdate::kWholeItem};

}  // namespace tenvar::services
