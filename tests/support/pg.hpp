#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/postgres.hpp"

namespace tenvar::testing {

// A new, empty database on the test suite's throwaway cluster.
storage::Config FreshDatabase();

using SqlRows = std::vector<std::vector<std::optional<std::string>>>;

// Runs SQL outside the server (set-up and checks); a failure fails the test.
SqlRows Sql(const storage::Config& config, std::string_view sql);

}  // namespace tenvar::testing
