#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "models/articles.hpp"
#include "models/describe.hpp"
#include "models/review.hpp"
#include "models/review_parameters.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

// One reader per record, for every statement that reads it: the listings,
// the review routes and the backup alike. A reader finds its columns by name
// once per result (a streamed query's rows share the first row's), so a
// statement may name its columns in any order, add others, and qualify them
// with a table's alias.
namespace tenvar::repo::detail {

// A table that lost a column the records need is an error, not a crash.
Error MissingColumn(std::string_view table);

// Where named columns stand in one result; -1 for a missing one.
class ColumnsAt {
  public:
    ColumnsAt(const storage::Rows& rows, std::span<const std::string_view> names);
    bool Complete() const;
    int operator[](std::size_t i) const { return at_[i]; }

  private:
    std::vector<int> at_;
};

// A described record's columns: each member but the lists, its column named
// as the member in snake case (ArticleID: "article_id").
class DescribedColumns {
  public:
    DescribedColumns(const storage::Rows& rows, const models::RecordInfo& info);
    bool Complete() const;
    void Fill(const storage::Rows& rows, int row, void* record) const;

  private:
    const models::RecordInfo* info_;
    std::vector<int> at_;  // per field of info_; -1 for a list
    bool complete_ = true;
};

// An article (its item lists absent), a link, a quote or a flashcard.
template <class T>
class RecordReader {
  public:
    explicit RecordReader(const storage::Rows& rows) : columns_(rows, models::Describe<T>()) {}
    bool Complete() const { return columns_.Complete(); }
    T Read(const storage::Rows& rows, int row) const {
        T record;
        columns_.Fill(rows, row, &record);
        return record;
    }

  private:
    DescribedColumns columns_;
};

// A card's row of review_states read beside the card: none where the card
// was never reviewed (its "flashcard_id" is NULL).
class ReviewStateReader {
  public:
    explicit ReviewStateReader(const storage::Rows& rows);
    bool Complete() const { return columns_.Complete(); }
    std::optional<models::ReviewState> Read(const storage::Rows& rows, int row) const;

  private:
    ColumnsAt columns_;
};

// A row of review_logs with the card and article it belongs to.
struct LoggedEntry {
    uint64_t flashcard_id = 0;
    uint64_t article_id = 0;
    models::ReviewLogEntry entry;
};

class ReviewLogReader {
  public:
    explicit ReviewLogReader(const storage::Rows& rows);
    bool Complete() const { return columns_.Complete(); }
    LoggedEntry Read(const storage::Rows& rows, int row) const;

  private:
    ColumnsAt columns_;
};

// A learner's own weights and retention ("weights", "retention"; NULL: the
// server's). Weights that do not read back as 21 numbers are a fault of the
// stored row.
class ScheduleReader {
  public:
    explicit ScheduleReader(const storage::Rows& rows);
    bool Complete() const { return columns_.Complete(); }
    Result<models::LearnerSchedule> Read(const storage::Rows& rows, int row) const;

  private:
    ColumnsAt columns_;
};

// A learner's row of review_parameters: the schedule and the last fit's figures.
class ParametersReader {
  public:
    explicit ParametersReader(const storage::Rows& rows);
    bool Complete() const { return schedule_.Complete() && fit_.Complete(); }
    Result<models::LearnerParameters> Read(const storage::Rows& rows, int row) const;

  private:
    ScheduleReader schedule_;
    ColumnsAt fit_;
};

}  // namespace tenvar::repo::detail
