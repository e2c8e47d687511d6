#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "codec/bibtex_record.hpp"
#include "support/error.hpp"

namespace tenvar::sandbox {
class WorkerSlots;
}  // namespace tenvar::sandbox

// BibTeX files are parsed with a C library that keeps global state and has
// shown faults on hostile input (format strings, frees, overflows): each
// uploaded file is parsed in a process of its own, the server's binary
// started again as a confined worker, so that no fault of the library
// reaches the server's memory.
namespace tenvar::services {

// The argument that starts the server's binary as a BibTeX worker; main()
// looks for it before anything else.
inline constexpr std::string_view kBibtexWorkerArgument = "--read-bibtex";

// BIBTEX_WORKER_TIMEOUT, as start-up read it.
struct BibtexWorkerSettings {
    // How long a file may take to be read, from the worker's start (and as
    // much again to wait for a worker's turn); its CPU time is bounded by it too.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // Workers running at once; 0: one per core, at most 8.
    std::size_t workers = 0;
};

// How a worker reads a file: codec::ReadBibtex, which the fuzz target drives too.
using BibtexParse = std::function<Result<std::vector<codec::BibtexArticle>>(
    std::string_view file, const std::function<void(std::size_t line)>& entry_begun)>;

// True when the process was started as a BibTeX worker.
bool IsBibtexWorker(int argc, char** argv);

// The worker: confines itself, reads the file from standard input, parses
// it with `parse` and writes the records (codec/bibtex_records) to standard
// output, and exits; it never returns. It exits non-zero without reading
// when it cannot be confined.
[[noreturn]] void RunBibtexWorker(int argc, char** argv, const BibtexParse& parse);

// The server's side: reads a file in a worker, a bounded number at once.
class BibtexWorkers {
  public:
    explicit BibtexWorkers(const BibtexWorkerSettings& settings);
    ~BibtexWorkers();
    BibtexWorkers(const BibtexWorkers&) = delete;
    BibtexWorkers& operator=(const BibtexWorkers&) = delete;

    // The file's articles as codec::ReadBibtex gives them, or its refusal.
    // A worker that fails (crashes, passes a limit, sends what is not
    // records) or is not done in time is an invalid-input error saying the
    // file could not be read, and naming the entry's line when the worker
    // had begun one. Unavailable when no worker came free in time.
    Result<std::vector<codec::BibtexArticle>> Read(std::string_view file);

  private:
    std::chrono::milliseconds timeout_;
    std::unique_ptr<sandbox::WorkerSlots> slots_;
};

std::shared_ptr<BibtexWorkers> NewBibtexWorkers(const BibtexWorkerSettings& settings);

}  // namespace tenvar::services
