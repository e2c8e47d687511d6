#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "repo/library_backup.hpp"
#include "services/library_cards.hpp"
#include "support/error.hpp"

namespace tenvar::services {

// The JSON backup of a learner's whole library, and its restore into an account.
class LibraryBackupService {
  public:
    virtual ~LibraryBackupService() = default;

    // Writes the caller's backup document to `sink` in pieces.
    virtual Status ExportBackup(std::string_view username, const TextSink& sink) = 0;
    // Restores a backup document into the caller's account as new articles,
    // items and review history; returns how many articles it made. A
    // document that is not a backup is an invalid-input error naming where;
    // nothing is written then.
    virtual Result<int64_t> RestoreBackup(std::string_view username, std::string_view document) = 0;
};

std::shared_ptr<LibraryBackupService> NewLibraryBackupService(std::shared_ptr<repo::LibraryBackupRepository> repo);

}  // namespace tenvar::services
