#pragma once

#include <memory>
#include <string>

#include "services/library_backup.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's JSON backup: download and restore.
class LibraryBackupController {
  public:
    LibraryBackupController(std::shared_ptr<services::LibraryBackupService> service, std::string signing_key)
        : Service(std::move(service)), signing_key_(std::move(signing_key)) {}

    Status Export(web::Context& c);   // GET /export/json
    Status Restore(web::Context& c);  // POST /import/json

  private:
    std::shared_ptr<services::LibraryBackupService> Service;
    std::string signing_key_;
};

}  // namespace tenvar::controller
