/*
 * Carries a learner's articles to and from BibTeX. Export formats each row inside the repository's
 * callback and hands it to the sink at once, one entry per call, so memory use does not grow with
 * the number of articles. Import has the file parsed by the workers first, then gives the
 * repository all the new references in a single call.
 */
#include "services/library_bibtex.hpp"

#include <string>
#include <utility>
#include <vector>

#include "codec/bibtex_writer.hpp"
#include "repo/library_bibtex.hpp"

namespace tenvar::services {

LibraryBibtexService::LibraryBibtexService(std::shared_ptr<repo::LibraryBibtexRepository> repo,
                                           std::shared_ptr<BibtexWorkers> workers)
    : repo_(std::move(repo)), workers_(std::move(workers)) {}

Status LibraryBibtexService::Export(std::string_view username, std::optional<uint64_t> article, const Sink& sink) {
    // Shared by all rows, so its storage is reused; it has to be cleared before each append or
    // earlier entries would be sent again.
    std::string entry;
    return repo_->EachReference(username, article, [&](const repo::ReferenceRow& row) -> Status {
        codec::BibtexArticle a;
        a.id = row.id;
        a.name = row.name;
        a.authors = row.authors;
        a.use = row.use;
        a.description = row.description;
        if (row.link) a.link = std::string(*row.link);
        entry.clear();
        codec::AppendBibtexEntry(entry, a);
        return sink(entry);
    });
}

Result<int64_t> LibraryBibtexService::Import(std::string_view username, std::string_view file) {
    // In a worker process: the request's coroutine yields its I/O thread
    // while it waits for a worker's turn and for its records.
    Result<std::vector<codec::BibtexArticle>> read = workers_->Read(file);
    if (!read) return Fail(std::move(read.error()));

    std::vector<repo::NewReference> references;
    references.reserve(read->size());
    for (codec::BibtexArticle& a : *read) {
        // Filled by position, so this order must follow the members of repo::NewReference.
        references.push_back(
            {std::move(a.name), std::move(a.authors), std::move(a.use), std::move(a.description), std::move(a.link)});
    }
    // A file that parses to no entries is a success with a count of 0, and the repository is not
    // called.
    if (references.empty()) return int64_t{0};
    return repo_->CreateReferences(username, references);
}

std::shared_ptr<LibraryBibtexService> NewLibraryBibtexService(std::shared_ptr<repo::LibraryBibtexRepository> repo,
                                                              std::shared_ptr<BibtexWorkers> workers) {
    return std::make_shared<LibraryBibtexService>(std::move(repo), std::move(workers));
}

}  // namespace tenvar::services
