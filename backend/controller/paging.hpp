#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/page.hpp"
#include "support/error.hpp"
#include "web/context.hpp"

// Opt-in paging of the listings: `limit` asks for a page, `after` names
// where it starts (a cursor the previous page's Link header carried). A
// request with neither is answered whole, exactly as without paging.
namespace tenvar::controller {

// A page is held whole before it is written (its Link goes in the headers),
// so its size is bounded.
inline constexpr std::size_t kMaxPageLimit = 1000;

// The texts of the 400 answers to bad paging parameters.
inline constexpr std::string_view kBadLimit = "Invalid limit: give one whole number from 1 to 1000";
inline constexpr std::string_view kBadAfter = "Invalid after: give one cursor from this listing's Link header";
inline constexpr std::string_view kAfterWithoutLimit = "Invalid after: it goes with limit";

// The paging a query string (as sent, after the '?') asks for: none when it
// has neither `limit` nor `after`. Keys and values are percent-decoded. An
// InvalidInput error, whose text is one of the three above, when `limit` is
// not one whole number from 1 to kMaxPageLimit, `after` is not one cursor,
// or `after` comes without `limit`.
Result<std::optional<models::PageRequest>> ReadPaging(std::string_view raw_query);
// ReadPaging of the request's own query.
Result<std::optional<models::PageRequest>> ReadPaging(const web::Context& c);

// A cursor: the key of the last element of a page, as base64url text.
std::string EncodeCursor(int64_t key);
std::optional<int64_t> DecodeCursor(std::string_view cursor);

// The value of a Link header (RFC 8288) to the page after the one that ended
// at `last_key`: the request's path and query as sent, with `after` set to
// that key's cursor, and any character a URI cannot hold percent-encoded.
std::string NextPageLink(std::string_view path, std::string_view raw_query, int64_t last_key);
// Sets the answer's Link to the page after `last_key`. A cross-origin script
// may read it: only answers that carry a Link expose it, so every other
// answer's CORS headers stay as they are.
void SetNextPageLink(web::Context& c, int64_t last_key);

}  // namespace tenvar::controller
