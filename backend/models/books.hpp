#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/describe.hpp"

namespace tenvar::models {

// One book of the read-only catalogue.
struct Books {
    uint64_t ID = 0;
    std::optional<std::string> Author;
    std::optional<std::string> Title;
    std::optional<std::string> Publisher;
};

template <>
const RecordInfo& Describe<Books>();

}  // namespace tenvar::models
