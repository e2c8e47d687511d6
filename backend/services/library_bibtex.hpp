#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "services/bibtex_worker.hpp"
#include "services/text_sink.hpp"
#include "support/error.hpp"

namespace tenvar::repo {
class LibraryBibtexRepository;
}  // namespace tenvar::repo

namespace tenvar::services {

// A learner's articles as a BibTeX file that reference managers read, and
// such files (theirs or ours) read back as new articles.
class LibraryBibtexService {
  public:
    LibraryBibtexService(std::shared_ptr<repo::LibraryBibtexRepository> repo, std::shared_ptr<BibtexWorkers> workers);

    // Takes the next piece of the file being written; a failure stops the writing.
    using Sink = TextSink;

    // Writes one entry per live article of the caller (or `article` alone),
    // ordered by id, to `sink` as the articles are read. NotFound(kArticle)
    // before anything is written when `article` is not the caller's live
    // article.
    Status Export(std::string_view username, std::optional<uint64_t> article, const Sink& sink);
    // Makes one article of the caller per entry of the file, its url the
    // main link, all or nothing. Returns how many were made. A file that
    // cannot be read is an invalid-input error naming its line; nothing is
    // written then. The file is read in a worker process (see BibtexWorkers).
    Result<int64_t> Import(std::string_view username, std::string_view file);

  private:
    std::shared_ptr<repo::LibraryBibtexRepository> repo_;
    std::shared_ptr<BibtexWorkers> workers_;
};

std::shared_ptr<LibraryBibtexService> NewLibraryBibtexService(std::shared_ptr<repo::LibraryBibtexRepository> repo,
                                                              std::shared_ptr<BibtexWorkers> workers);

}  // namespace tenvar::services
