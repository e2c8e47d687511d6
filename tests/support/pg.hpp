#pragma once

#include <gtest/gtest.h>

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

// A fresh database opened by the server's own start-up over one pooled
// connection, so every statement a test sends meets the same session.
class OneConnectionDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override;

    storage::Config config_;
    storage::Handle db_;
};

}  // namespace tenvar::testing
