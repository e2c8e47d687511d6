#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tenvar::models {

// One page of a listing read in the order of its key (the row id): at most
// `limit` elements whose key is greater than `after` (all keys when absent).
struct PageRequest {
    std::optional<int64_t> after;
    std::size_t limit = 0;
};

// The elements of a page, and whether elements past its last one remain.
template <class T>
struct Page {
    std::vector<T> items;
    bool more = false;
    // The key of the last item, as the table holds it, where the next page starts.
    int64_t last_key = 0;
};

}  // namespace tenvar::models
