#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "storage/postgres.hpp"

namespace tenvar::storage::detail {

// A statement that succeeds faster than this is not logged.
inline constexpr std::chrono::milliseconds kSlowStatement{200};

// A statement that took exactly the threshold still finished within it.
inline bool IsSlow(std::chrono::nanoseconds elapsed) { return elapsed > kSlowStatement; }

// The program's "?" placeholders as PostgreSQL's $1, $2, ...; quoted text and
// identifiers are left alone.
std::string NumberPlaceholders(std::string_view sql);

// The statement with its bound values in place of the placeholders, as the log shows it.
std::string RenderStatement(std::string_view sql, const std::vector<Arg>& args);

// "repo/article.cpp:42": the position of the store operation, from the source tree's backend/ folder on.
std::string SourcePosition(const std::source_location& loc);

// One log entry each, written with a single write. `rows` is empty when no
// count is available.
void LogFailedStatement(const std::source_location& loc,
                        std::string_view error,
                        std::chrono::nanoseconds elapsed,
                        std::optional<int64_t> rows,
                        std::string_view statement);
void LogSlowStatement(const std::source_location& loc,
                      std::chrono::nanoseconds elapsed,
                      std::optional<int64_t> rows,
                      std::string_view statement);
void LogOpenFailure(const std::source_location& loc, std::string_view error);

}  // namespace tenvar::storage::detail
