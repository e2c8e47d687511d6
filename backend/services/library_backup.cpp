/*
 * Streams a learner's whole library out as one backup document and turns such a document back into
 * stored records. On export the repository walks its rows and calls a visitor for each, the
 * visitor passes the row to a shared writer, and the writer's text goes to the sink in pieces as
 * it grows. The learner's schedule comes back when the walk ends and closes the document. A
 * restore parses the whole document before the repository is asked to write.
 */
#include "services/library_backup.hpp"

#include <string>
#include <utility>

#include "codec/backup_document.hpp"
#include "codec/card_file.hpp"
#include "repo/library_backup.hpp"

namespace tenvar::services {

namespace {

// Writes what the store reads straight into the document.
class DocumentVisitor final : public repo::BackupVisitor {
  public:
    DocumentVisitor(codec::BackupWriter& writer, const TextSink& sink) : writer_(writer), sink_(sink) {}

    Status Article(const models::Articles& article) override {
        writer_.Article(article);
        return Flush();
    }
    Status Link(const models::ArticleLinks& link) override {
        writer_.Link(link);
        return Flush();
    }
    Status Quote(const models::ArticleQuotes& quote) override {
        writer_.Quote(quote);
        return Flush();
    }
    Status Card(const models::ArticleFlashcards& card,
                std::optional<std::string_view> kept_guid,
                const std::optional<models::ReviewState>& state) override {
        // The same guid the card files carry, so a restored card is still
        // the one an earlier card file names.
        if (kept_guid) {
            writer_.Card(card, *kept_guid, state);
        } else {
            writer_.Card(card, codec::CardGuidOf(card.ID), state);
        }
        return Flush();
    }
    Status LogEntry(const models::ReviewLogEntry& entry) override {
        writer_.LogEntry(entry);
        return Flush();
    }

  private:
    // Runs after each row, so the pending text stays near kSinkPieceBytes plus one row instead of
    // growing with the library. A sink failure becomes the visitor's status for that row.
    Status Flush() {
        if (writer_.TextSize() < kSinkPieceBytes) return {};
        return sink_(writer_.TakeText());
    }

    // Both references are borrowed from ExportBackup, so a visitor must not outlive that call.
    codec::BackupWriter& writer_;
    const TextSink& sink_;
};

}  // namespace

LibraryBackupService::LibraryBackupService(std::shared_ptr<repo::LibraryBackupRepository> repo, Clock clock)
    : repo_(std::move(repo)), clock_(std::move(clock)) {}

Status LibraryBackupService::ExportBackup(std::string_view username, const TextSink& sink) {
    codec::BackupWriter writer;
    writer.Begin(username, clock_());
    DocumentVisitor visitor(writer, sink);
    Result<std::optional<models::LearnerSchedule>> schedule = repo_->EachInBackup(username, visitor);
    // Pieces may already have reached the sink by now; on this path the document gets no ending.
    if (!schedule) return Fail(std::move(schedule.error()));
    writer.End(*schedule);
    // Sends whatever stayed below the piece size, which for a small library is the entire
    // document.
    return sink(writer.TakeText());
}

Result<int64_t> LibraryBackupService::RestoreBackup(std::string_view username, std::string_view document) {
    Result<codec::Backup> backup = codec::ReadBackup(document);
    if (!backup) return Fail(std::move(backup.error()));
    return repo_->Restore(username, *backup);
}

std::shared_ptr<LibraryBackupService> NewLibraryBackupService(std::shared_ptr<repo::LibraryBackupRepository> repo,
                                                              Clock clock) {
    return std::make_shared<LibraryBackupService>(std::move(repo), std::move(clock));
}

}  // namespace tenvar::services
