#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/articles.hpp"
#include "models/describe.hpp"

namespace tenvar::models {

// One account; the username is its identity.
struct Users {
    std::string Username;
    Bytes Password;  // the bcrypt text of the password
    std::string Role;
    Time CreatedAt;
    Time UpdatedAt;
    std::optional<Time> DeletedAt;
    std::optional<std::vector<models::Articles>> Articles;        // never loaded
    std::optional<std::vector<models::Articles>> ForkedArticles;  // never loaded
};

template <>
const RecordInfo& Describe<Users>();

}  // namespace tenvar::models
