#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "models/review_parameters.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

// How a learner's own schedule sits in review_parameters, for the stores that
// read it beside a card or on its own.
namespace tenvar::repo::detail {

// Numbers as comma-separated text, each the shortest that reads back as the same double.
std::string NumberList(std::span<const double> values);
// Exactly `out.size()` finite numbers; false otherwise.
bool ParseNumberList(std::string_view text, std::span<double> out);

// A double sent as text with a cast in the SQL: exact in both directions.
std::string DoubleText(double v);
double DoubleAt(const storage::Rows& rows, int row, int col);

// A fit's calibration bins as stored: three numbers a bin (mean predicted,
// observed, count). Bins that do not read back stay empty: they only draw a plot.
std::string CalibrationText(const std::array<models::CalibrationBin, models::kCalibrationBins>& bins);
std::array<models::CalibrationBin, models::kCalibrationBins> ReadCalibration(std::string_view text);

// The weights and retention columns of one row (NULL: the server's). Weights
// that do not read back as 21 numbers are a fault of the stored row.
Result<models::LearnerSchedule> ReadSchedule(const storage::Rows& rows, int row, int weights_col, int retention_col);

}  // namespace tenvar::repo::detail
