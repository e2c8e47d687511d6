#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "services/clock.hpp"
#include "services/text_sink.hpp"
#include "support/error.hpp"

namespace tenvar::repo {
class LibraryBackupRepository;
}  // namespace tenvar::repo

namespace tenvar::services {

// The JSON backup of a learner's whole library, and its restore into an account.
class LibraryBackupService {
  public:
    // `clock` dates an export.
    LibraryBackupService(std::shared_ptr<repo::LibraryBackupRepository> repo, Clock clock);

    // Writes the caller's backup document to `sink` in pieces.
    Status ExportBackup(std::string_view username, const TextSink& sink);
    // Restores a backup document into the caller's account as new articles,
    // items and review history; returns how many articles it made. A
    // document that is not a backup is an invalid-input error naming where;
    // nothing is written then.
    Result<int64_t> RestoreBackup(std::string_view username, std::string_view document);

  private:
    std::shared_ptr<repo::LibraryBackupRepository> repo_;
    Clock clock_;
};

std::shared_ptr<LibraryBackupService> NewLibraryBackupService(std::shared_ptr<repo::LibraryBackupRepository> repo,
                                                              Clock clock);

}  // namespace tenvar::services
