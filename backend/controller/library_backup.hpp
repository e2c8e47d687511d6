#pragma once

#include <memory>
#include <string>

#include "services/library_backup.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// The caller's JSON backup: download and restore.
class LibraryBackupController {
  public:
    explicit LibraryBackupController(std::shared_ptr<services::LibraryBackupService> service)
        : Service(std::move(service)) {}

    Status Export(web::Context& c);   // GET /export/json
    Status Restore(web::Context& c);  // POST /import/json

  private:
    std::shared_ptr<services::LibraryBackupService> Service;
};

}  // namespace tenvar::controller
