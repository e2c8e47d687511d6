#pragma once

#include "support/error.hpp"

// The things of this system a lookup can miss, for Error::NotFound: the
// controllers tell one from another to choose their answer, and the text is
// what such an error says when it is answered as it is.
namespace tenvar::models::missing {

inline constexpr Error::Subject kArticle{"article not found"};
inline constexpr Error::Subject kLink{"link not found"};
inline constexpr Error::Subject kQuote{"quote not found"};
inline constexpr Error::Subject kFlashcard{"flashcard not found"};
// An account; the store's lookup keeps the row's text ("record not found").
inline constexpr Error::Subject kUser{"user not found"};

}  // namespace tenvar::models::missing
