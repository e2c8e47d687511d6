#pragma once

#include "services/bibtex_worker.hpp"
#include "support/error.hpp"

namespace tenvar::app {

// BIBTEX_WORKER_TIMEOUT: seconds (decimal fractions allowed, more than 0 and
// at most a day) a BibTeX worker may take for one file; unset or empty: 30.
// Anything else fails with a text that names the variable and the value.
Result<services::BibtexWorkerSettings> BibtexWorkerSettingsFromEnv();

}  // namespace tenvar::app
