#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "codec/backup_document.hpp"
#include "models/articles.hpp"
#include "models/review.hpp"
#include "models/review_parameters.hpp"
#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// Takes a learner's library in document order: each article, then its
// links, its quotes and its cards, each card followed by its review log.
// A failure stops the reading.
class BackupVisitor {
  public:
    virtual ~BackupVisitor() = default;
    virtual Status Article(const models::Articles& article) = 0;
    virtual Status Link(const models::ArticleLinks& link) = 0;
    virtual Status Quote(const models::ArticleQuotes& quote) = 0;
    // `kept_guid`: the guid the card came with, none for a card made here.
    virtual Status Card(const models::ArticleFlashcards& card,
                        std::optional<std::string_view> kept_guid,
                        const std::optional<models::ReviewState>& state) = 0;
    virtual Status LogEntry(const models::ReviewLogEntry& entry) = 0;  // of the last card
};

// A learner's whole library, read as one consistent picture and written back
// as new rows.
class LibraryBackupRepository {
  public:
    explicit LibraryBackupRepository(storage::Handle db);

    // The caller's live articles by id, their live items by id and each
    // card's review log in time order, handed to `visit` as the rows arrive,
    // all from one snapshot. Returns the caller's own schedule (none when the
    // caller has no row of review parameters).
    Result<std::optional<models::LearnerSchedule>> EachInBackup(std::string_view username, BackupVisitor& visit);
    // In one transaction: the backup's articles as new articles of the
    // caller, their items under them, the cards' guids, review states and log
    // rows under the new card ids; the schedule only when the caller has none.
    // Zero times become the current time. Returns the number of articles.
    Result<int64_t> Restore(std::string_view username, const codec::Backup& backup);

  private:
    storage::Handle DB;
};

std::shared_ptr<LibraryBackupRepository> NewLibraryBackupRepository(storage::Handle db);

}  // namespace tenvar::repo
